// The naive one-pass loop FOLIOS is measured beside: reads a text through a 64 KiB
// buffer and writes what FOLIOS prints with its defaults, in one plain pass of a byte at
// a time: pages of 60 lines, each opening with a form feed (but the first) and a header
// line of the file's name and the page number with a blank line under it, every line
// numbered in five places and three blanks, tabs to every eighth column, a line that
// reaches column 96 continued on the next with an indent of 8 blanks, CR LF line ends.
// It is what a program written in the obvious way costs, not a FOLIOS of its own: it
// writes no date, ignores 1Ah and NUL, and does not move a wrapped line to the next page.
// Usage: naive_pager FILE > OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kLinesPerPage = 60;
constexpr int kWidth = 96;

unsigned char out[65536];
size_t used = 0;

void Flush()
{
    size_t done = 0;
    while (done < used) {
        const ssize_t n = ::write(1, out + done, used - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
    used = 0;
}

void Put(unsigned char c)
{
    if (used == sizeof out)
        Flush();
    out[used++] = c;
}

void PutText(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        Put(static_cast<unsigned char>(text[i]));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0)
        return 1;
    const char* name = std::strrchr(argv[1], '/');
    name = name != nullptr ? name + 1 : argv[1];
    static unsigned char in[65536];
    int page = 0, onPage = kLinesPerPage, column = 0, number = 0;
    bool atStart = true;
    char text[128];
    for (;;) {
        const ssize_t n = ::read(fd, in, sizeof in);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char c = in[i];
            if (atStart) {
                if (onPage >= kLinesPerPage) {
                    if (page > 0)
                        Put('\f');
                    PutText(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%-40s%50s%5d\r\n\r\n", name, "Page", ++page)));
                    onPage = 2;
                }
                // The number in five places, by hand: a formatted print per line would
                // make the loop slower than a plain one needs to be.
                number = (number + 1) % 65536;
                char places[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
                for (int value = number, at = 4; at >= 0; --at, value /= 10) {
                    places[at] = static_cast<char>('0' + value % 10);
                    if (value < 10)
                        break;
                }
                PutText(places, sizeof places);
                column = 8;
                atStart = false;
            }
            if (c == '\r')
                continue;
            if (c == '\n') {
                Put('\r');
                Put('\n');
                ++onPage;
                atStart = true;
                continue;
            }
            const int take = c == '\t' ? ((column | 7) + 1 - column) : 1;
            if (column + take >= kWidth) {
                PutText("\r\n        ", 10);
                ++onPage;
                column = 8;
            }
            for (int k = 0; k < take; ++k)
                Put(c == '\t' ? ' ' : c);
            column += take;
        }
    }
    Put('\f');
    Flush();
    ::close(fd);
    return 0;
}
