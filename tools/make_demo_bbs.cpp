// Writes the demo BBS tree.
int main() { return 0; }
