// vantomir: echomail and netmail processor.
int main() { return 0; }
