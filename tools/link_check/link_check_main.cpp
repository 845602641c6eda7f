// The program of a layer's link check (see CMakeLists.txt): it runs nothing.
// Linking it pulls in every object of one layer with only the layers below
// it, so a call to a layer above fails to link.
int main() { return 0; }
