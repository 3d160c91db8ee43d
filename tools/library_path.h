// library_path.h - where the tool finds libvorn.so to load as a plug-in.
#pragma once

#include <string>

namespace vorn::tool {

// The first of: the executable's folder, its parent, and ../lib beside it,
// that holds libvorn.so; else the file this process has linked; else "".
std::string FindLibrary();

}  // namespace vorn::tool
