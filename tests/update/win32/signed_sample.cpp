// A small Windows program for the signature tests: its code and its version
// record are what the signed copies carry.
int main() { return 0; }
