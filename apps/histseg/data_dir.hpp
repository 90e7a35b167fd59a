// The data directory of a build of histseg: fixed when the program is built, since
// histseg takes no arguments. Each build of the program (the installed one, the
// tests' and the benchmark's) links a one-line definition of its own.
#pragma once

// The directory holding blood_cells.txt, ending with a separator.
const char* histsegDataDir();
