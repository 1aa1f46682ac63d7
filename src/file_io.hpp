#pragma once

#include <string>

#include "result.hpp"

/// The whole content of the file, or the system's reason, naming the file,
/// why it could not be read (for example "x.json: No such file or directory").
Result<std::string> readWholeFile(const std::string& path);
