#pragma once
// ExifTool's write of a mark or an unmark job in its working folder, up to the read-back: the
// write itself; the same write again with "-m" where ExifTool kept a file's XMP as it was only
// for a minor flaw of that XMP (a property named twice, as phone cameras write, or several
// rdf:about values, as photo managers write); and the XMP chunk of
// an animated PNG put before its animation (png_chunks.hpp). May run on any thread.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/work_folder.hpp"

namespace nimbrel {

struct ExifToolWrite {
    std::string exiftool;
    std::vector<std::string> args;  // the write's option list; the file ExifTool reads comes last
    std::string result;             // the working folder's entry the write makes, or changes in place
    bool makes_result = true;       // "-o": ExifTool writes no file that exists, so a second run needs it gone
    std::string_view failure_text;  // a failed write's text when ExifTool gives no error line
};

// The warnings of the write's runs, as ExifTool printed them without the file's name: what a
// read-back that finds the write undone adds to its text.
struct WriteWarnings {
    std::vector<std::string> lines;
};

// Runs the write in `work`. ExifTool keeps a file's XMP as it was where it finds a flaw in it,
// leaving the write undone ("[Minor] Duplicate XMP property: …", exit 0) or failing it
// ("Error: [minor] Different 'rdf:about' attributes not handled"); given "-m" it writes and loses
// only what the line names. It runs again with "-m" only when every line of that kind ("[Minor]"
// warnings and "[minor]" errors, the ones "-m" acts on) names such a flaw of the XMP, and every
// other error line is none: "-m" also lets ExifTool write past a damaged image (a bad CRC) and
// drop what it can't read, which is never passed over. Errors: the runner's, ExifTool's error
// lines (else `failure_text`) when a run fails or makes no result of ours,
// put_xmp_before_animation's.
Result<WriteWarnings> write_in_work_folder(const WorkFolder& work, const ExifToolWrite& write);

// Whether a write whose run printed `stderr_text` is to be run again with "-m".
bool passes_over_minor_xmp(std::string_view stderr_text);

// `text`, then the first three warnings in "（…）", joined with "; ", when there are any.
std::string with_warnings(std::string_view text, const WriteWarnings& warnings);

}  // namespace nimbrel
