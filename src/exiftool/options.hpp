#pragma once
// The option lists of each ExifTool operation the program uses, in the order ExifTool receives
// them, and the marker arguments. File arguments are the spellings check_arg_path returns.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// "-XMP-dc:Subject-=K" then "-XMP-dc:Subject+=K" per keyword (removing first keeps a keyword
// from being listed twice), then the DigitalSourceType assignment when a value is given.
std::vector<std::string> mark_args(std::span<const std::string> keywords,
                                   const std::optional<std::string>& digital_source_type);

// The argument after "-o" that makes ExifTool write exactly `path`: ExifTool reads "%" codes
// in that name (%d, %f, %e, %c ...), so a name such as "50%off.jpg" would land elsewhere.
std::string output_file_arg(std::string_view path);

std::vector<std::string> probe_args(std::span<const std::string> paths);
std::vector<std::string> read_back_args(std::string_view path);
std::vector<std::string> write_in_place_args(std::span<const std::string> marks, std::string_view file);
std::vector<std::string> write_copy_args(std::span<const std::string> marks, std::string_view new_file,
                                         std::string_view source);
std::vector<std::string> removal_args(std::span<const std::string> keywords, bool clears_source_type,
                                      std::string_view new_file, std::string_view source);
std::vector<std::string> version_args();
std::vector<std::string> inspect_args(std::span<const std::string> paths);

}  // namespace nimbrel
