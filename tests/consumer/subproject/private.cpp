// Must not compile: the rooms of the library are not public.
#include "read/reader.hpp"

int main() { return 0; }
