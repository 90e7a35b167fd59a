// Defaults of the address sanitizer for the fuzz targets; ASAN_OPTIONS still
// overrides any of them.
//
// quarantine_size_mb: freed memory stays poisoned until this much more has been
// freed. An input frees some tens of kilobytes, so 16 MB still keeps the blocks of
// the last few hundred inputs poisoned, and every use after free within one input is
// caught. With the default 256 MB each allocation took memory untouched for seconds
// (a page fault, fresh cache lines): 5 to 12 % of an execution, more with several
// fuzzers on one machine.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
