// zeptra: pages the BBS list into a display file.
int main() { return 0; }
