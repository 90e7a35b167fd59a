// The data directory of a build of histseg: histseg takes no arguments, so each build
// of the program (the build tree's, the tests', the benchmark's, the installed one)
// links a definition of its own. The builds of the tree compile theirs in; the
// installed programs take theirs from the environment (installed_data_dir.cpp).
#pragma once

// The directory holding blood_cells.txt; the builds of the tree end it with a
// separator.
const char* histsegDataDir();
