// Text images (the format of blood_cells.txt) read from a file for the batch and the
// Python module, exactly as much as histseg's reader takes.
#pragma once

#include <string>

namespace histseg::imageio {

// The extension of the file name in `path`, its dot included, in lower case; "" for
// none (as std::filesystem::path::extension gives it: a name such as ".txt" has none).
std::string lowerExtension(const std::string& path);

// Whether a file is read as a text image: its extension is .txt, in any case.
bool isTextImage(const std::string& path);

// The bytes of the file at `path`, at most one past the reader's input bound (enough
// for the reader to tell that the input goes on, and to say so). Throws ImageError
// with the system's reason when the file cannot be opened or read.
std::string readTextInput(const std::string& path);

}  // namespace histseg::imageio
