// The Python interpreter as a program of this build: under the thread
// sanitizer it carries the sanitizer's runtime, so the module's threads
// tests run checked (Debian's python3 itself cannot load the runtime).
#include <Python.h>

int main(int argc, char** argv) { return Py_BytesMain(argc, argv); }
