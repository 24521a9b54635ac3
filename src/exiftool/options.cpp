/*
 * Builds the argument lists handed to ExifTool for each operation: options first, then marker
 * arguments, then file names, in the order ExifTool receives them. The marker lists from mark_args
 * feed write_in_place_args and write_copy_args. Every name after "-o" goes through
 * output_file_arg, which uses percent_code_at to find where ExifTool would read a copy-number
 * code.
 */
#include "exiftool/options.hpp"

namespace nimbrel {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the "%" code that ExifTool would read at `at` ("%" [-+] digits [.:] digits
// [modifier] code letter), or 0 when none starts there.
std::size_t percent_code_at(std::string_view text, std::size_t at, std::string_view modifiers,
                            std::string_view codes) {
    // Returns 0 unless a "%" stands at `at`. The scan then moves `i` past each optional part in
    // turn, so "%-3.2uc" measures 7.
    if (at >= text.size() || text[at] != '%') return 0;
    std::size_t i = at + 1;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    if (i < text.size() && (text[i] == '.' || text[i] == ':')) ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    // A modifier counts only when a code letter follows it. With codes "cC", "%lx" is no code,
    // since neither 'l' then 'x' nor 'l' alone matches.
    if (i + 1 < text.size() && modifiers.find(text[i]) != std::string_view::npos &&
        codes.find(text[i + 1]) != std::string_view::npos)
        return i + 2 - at;
    if (i < text.size() && codes.find(text[i]) != std::string_view::npos) return i + 1 - at;
    return 0;
}

}  // namespace

std::string output_file_arg(std::string_view path) {
    // A name with no "%" can hold no code, so it is returned unchanged.
    if (path.find('%') == std::string_view::npos) return std::string(path);
    // Two passes read the name: first the file-name codes (%d %f %e ...), then the copy-number
    // codes (%c %C). "%0f" and "%0c" give nothing (a width of 0) while the target is free, so
    // a "%" followed by one of them stays a plain "%" through the pass that reads it.
    std::string copy_escaped;
    // Looks for copy-number codes in the original name, so a "%" gets "%0c" only where a "%c" or
    // "%C" code (with its width and modifier) would start. "50%off.jpg" matches nothing here.
    for (std::size_t i = 0; i < path.size(); ++i) {
        copy_escaped += path[i];
        if (percent_code_at(path, i, "lun", "cC") > 0) copy_escaped += "%0c";
    }
    std::string escaped;
    // Every "%", including each one added above, gets "%0f". "50%off.jpg" becomes "50%%0foff.jpg",
    // and "%c.jpg" goes from "%%0cc.jpg" to "%%0f%%0f0cc.jpg".
    for (char c : copy_escaped) {
        escaped += c;
        if (c == '%') escaped += "%0f";
    }
    return escaped;
}

std::vector<std::string> mark_args(std::span<const std::string> keywords,
                                   const std::optional<std::string>& digital_source_type) {
    std::vector<std::string> args;
    // Two arguments per keyword, and at most one for the source type.
    args.reserve(keywords.size() * 2 + 1);
    for (const auto& keyword : keywords) {
        args.push_back("-XMP-dc:Subject-=" + keyword);
        args.push_back("-XMP-dc:Subject+=" + keyword);
    }
    if (digital_source_type) args.push_back("-XMP-iptcExt:DigitalSourceType=" + *digital_source_type);
    return args;
}

std::vector<std::string> probe_args(std::span<const std::string> paths) {
    // The options precede the paths, and the same list serves every path in one run.
    std::vector<std::string> args = {"-j", "-n", "-FileType", "-FileSize", "-Duration", "-XMP-dc:Subject",
                                     "-XMP-iptcExt:DigitalSourceType"};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

std::vector<std::string> read_back_args(std::string_view path) {
    return {"-j", "-XMP-dc:Subject", "-XMP-iptcExt:DigitalSourceType", std::string(path)};
}

std::vector<std::string> write_in_place_args(std::span<const std::string> marks, std::string_view file) {
    // -overwrite_original makes ExifTool replace the file itself without keeping a backup copy.
    // The file name comes last, after the marks.
    std::vector<std::string> args = {"-overwrite_original"};
    args.insert(args.end(), marks.begin(), marks.end());
    args.emplace_back(file);
    return args;
}

std::vector<std::string> write_copy_args(std::span<const std::string> marks, std::string_view new_file,
                                         std::string_view source) {
    // Marks come first, then "-o" with the escaped new name, then the source, which ExifTool reads
    // and leaves unchanged.
    std::vector<std::string> args(marks.begin(), marks.end());
    args.emplace_back("-o");
    args.push_back(output_file_arg(new_file));
    args.emplace_back(source);
    return args;
}

std::vector<std::string> removal_args(std::span<const std::string> keywords, bool clears_source_type,
                                      std::string_view new_file, std::string_view source) {
    std::vector<std::string> args;
    // Only removals here; no keyword is added back.
    for (const auto& keyword : keywords) args.push_back("-XMP-dc:Subject-=" + keyword);
    // In ExifTool, an assignment with no value deletes the tag.
    if (clears_source_type) args.emplace_back("-XMP-iptcExt:DigitalSourceType=");
    args.emplace_back("-o");
    args.push_back(output_file_arg(new_file));
    args.emplace_back(source);
    return args;
}

std::vector<std::string> version_args() { return {"-ver"}; }

std::vector<std::string> inspect_args(std::span<const std::string> paths) {
    // -G1 prefixes each tag name with its group, and -a keeps duplicate tags that would otherwise
    // be dropped.
    std::vector<std::string> args = {"-j", "-G1", "-a"};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

}  // namespace nimbrel
