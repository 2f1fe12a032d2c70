// mimeinfo: shows and extracts what the library reads of a message. Not yet
// built.
int main() { return 2; }
