#pragma once
// Names of working files and outputs next to a source, and the claims that make them safe.
// A name is never chosen by looking first and writing later: the exclusive creation of a
// placeholder is the test and the reservation in one step, so two workers (or another
// program) never win the same name. No lock is held; every function may run on any thread.
// The working folder a job runs in is pipeline/work_folder.hpp's.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/error.hpp"
#include "platform/held_folder.hpp"

namespace nimbrel {

// "{pid}-{index}": keeps the working files of two processes and two files of a batch apart.
std::string working_tag(std::uint64_t index);

// The source's file name without its last extension, as text; "video" when it has no name.
std::string source_stem(std::string_view path);

// ExifTool writes a file in place through FILE + this suffix, next to it.
inline constexpr std::string_view EXIFTOOL_TEMP_SUFFIX = "_exiftool_tmp";

// What a marked copy's stem ends in ("clip_marked.mp4"), and what unmarking takes off again.
inline constexpr std::string_view MARKED_SUFFIX = "_marked";

inline constexpr std::string_view NAME_TOO_LONG_TEXT = "文件名过长，无法保存输出文件，请缩短文件名后重试";

// The step a working file belongs to; each has its own letter in the ".nbtmp-" infix.
enum class WorkStep { mark, unmark, transcode };

// stem + ".nbtmp-" + letter + tag: the name of a job's private working folder (a name, not joined
// to a folder). Working names are ours: when the whole name, with room for ExifTool's own
// "_exiftool_tmp" beside it, would not fit the file system, the stem is cut at a character and
// "~" and a digest of the whole stem keep it apart from other long stems.
std::string working_folder_name(std::string_view stem, WorkStep step, std::string_view tag);

// Whether `name` has the shape working_folder_name gives: a stem, ".nbtmp-", a step's letter,
// the process id, "-" and the index (decimal, without leading zeros), and nothing after. Such a
// folder is a job's (this user's, another's, or a killed one's), never the user's media.
bool is_working_folder_name(std::string_view name);

// What a result that can't be put on the disk fails with, followed by the system's text.
inline constexpr std::string_view FLUSH_FAILED_TEXT = "写入磁盘失败: ";

// Puts the finished entry `name` of `from` on the disk before anything is replaced or removed for
// it, and before its permission bits are set (a copy of a source the user may not read could not
// be opened again). Error: FLUSH_FAILED_TEXT and the system's text.
Result<void> flush_result(const platform::HeldFolder& from, std::string_view name);

// Once `name` of `from` was moved onto `moved` in `to`, puts that move on the disk; when that
// fails the file goes back to `name`, so the job's failure leaves nothing at `moved` (when even
// that move is refused, the file stays there). Error: FLUSH_FAILED_TEXT and the system's text.
Result<void> keep_move(const platform::HeldFolder& from, std::string_view name,
                       const platform::HeldFolder& to, std::string_view moved);

// How moving a result to a name nothing may have failed: at the claim of the name (taken, too
// long, refused; in one step with the move where the file system can), or in the move onto the
// empty file claimed for it, which is then removed again.
struct NewNameFailure {
    enum class Step { claim, move };
    Step step = Step::claim;
    platform::Error error;
};

// Moves the entry `name` of `from` to `to_name` in `to`, which nothing may have: the claim and the
// move in one step where the file system can (HeldFolder::move_new), so a name the user sees is
// never an empty file on the disk; only where the file system refuses that is the name first
// claimed with an empty file (the exclusive creation) and the entry moved over it. The move is
// not yet on the disk: keep_move puts it there, with the claim.
std::expected<void, NewNameFailure> move_to_new_name(const platform::HeldFolder& from, std::string_view name,
                                                     const platform::HeldFolder& to, std::string_view to_name);

// Moves the entry `written` of `from` to stem+suffix+"."+extension in `to`, or else the first free
// one of "stem+suffix (2).ext" ... "(100)" (move_to_new_name), then puts that move on the disk
// (keep_move); a candidate the file system refuses as too long ends the search with
// NAME_TOO_LONG_TEXT. `written` must have been flushed (flush_result). Returns the final path. On
// failure `written` is left untouched (the caller still owns and removes it) and no placeholder
// remains.
Result<std::string> reserve_output_name(const platform::HeldFolder& from,
                                        std::string_view written,
                                        const platform::HeldFolder& to,
                                        std::string_view stem,
                                        std::string_view suffix,
                                        std::string_view extension);

// The message for a failed claim of a fixed name (NAME_TOO_LONG_TEXT for a name the file system
// refuses as too long).
std::string claim_error_text(std::string_view path, const platform::Error& error);

// Deletes the working file or placeholder `name` of `folder`; "not found" is silent, any other
// failure writes one "[nimbrel] " line to the error output. Never fails.
void remove_temp_file(const platform::HeldFolder& folder, std::string_view name);

// Moves the finished entry `working` of `from` over `target` in `to` (the source it replaces):
// puts it on the disk (flush_result), gives it the permission bits of
// `mode_source` as `how` says, moves it, and puts the move on the disk, so that once this returns
// the source may go. Errors: FLUSH_FAILED_TEXT and the system's text when the file or the move
// can't be put on the disk, `failed_text` and the system's text when the bits or the move are
// refused; `target` is unchanged unless the move's own flush failed.
Result<void> put_in_place(const platform::HeldFolder& from, std::string_view working,
                          const platform::HeldFolder& to, std::string_view target,
                          const std::string& mode_source, std::string_view failed_text,
                          platform::Permissions how = platform::Permissions::exact);

// As put_in_place with Permissions::exact, onto `target`, a name of `to` that nothing may have
// (move_to_new_name): the MP4 that takes a remuxed source's place. A name that is taken or
// refused fails with claim_error_text, a refused move with `failed_text` and the system's text;
// a move that can't be put on the disk goes back (keep_move).
Result<void> put_in_new_place(const platform::HeldFolder& from, std::string_view working,
                              const platform::HeldFolder& to, std::string_view target,
                              const std::string& mode_source, std::string_view failed_text);

}  // namespace nimbrel
