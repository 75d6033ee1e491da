// ARKIV: catalogues the directory entries of disk after disk. Placeholder entry until the
// cataloguer's modules are in.
int main() { return 0; }
