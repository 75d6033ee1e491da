// FOLIOS: prints text files as numbered, paginated listings. Placeholder entry until the
// print utility's modules are in.
int main() { return 0; }
