// The first probe of a check's fixed cost: a C program that exits at once
// (process start, the loader, the C library, exit).

int main(void) { return 0; }
