/*
 * Builds the names of a job's working folders and outputs beside a source, and moves finished
 * files onto them. Working folder names come from working_infix and fitted_name, and
 * is_working_folder_name recognises exactly that shape. A finished file goes through flush_result
 * and then put_in_place, put_in_new_place or reserve_output_name, each of which ends by putting
 * its move on the disk. move_to_new_name is the one path onto a name nothing may hold, and
 * keep_move undoes such a move when its flush fails. No state is kept between calls; each works
 * only through the HeldFolder handles it is given.
 */
#include "pipeline/names.hpp"

#include <algorithm>
#include <cstdio>

#include "core/decimal.hpp"
#include "core/paths.hpp"
#include "platform/fs.hpp"
#include "platform/held_folder.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"

namespace nimbrel {

namespace {

// Candidates beyond the first carry " (2)" ... " (100)"; 1 is never used.
constexpr int last_candidate = 100;

// These are the letters is_working_folder_name accepts after the infix, so a step added to
// WorkStep must be listed here too, or its folders go unrecognised.
constexpr WorkStep all_steps[] = {WorkStep::mark, WorkStep::unmark, WorkStep::transcode};

char step_letter(WorkStep step) {
    switch (step) {
        case WorkStep::mark: return 'm';
        case WorkStep::unmark: return 'u';
        case WorkStep::transcode: return 't';
    }
    // Reached only for a value outside the enum; 'x' matches no step in all_steps, so such a name
    // is never taken for a working folder.
    return 'x';
}

constexpr std::string_view WORKING_INFIX = ".nbtmp-";

// A decimal number as to_string writes it: digits, no sign, no leading zero.
bool plain_number(std::string_view text) { return all_digits(text) && (text.size() == 1 || text.front() != '0'); }

// Eight hex digits of the 64-bit FNV-1a hash of `text`.
std::string short_digest(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char out[9];
    // Folds the high 32 bits into the low 32 so the result fills exactly eight hex digits.
    std::snprintf(out, sizeof out, "%08x", static_cast<unsigned>(hash ^ (hash >> 32)));
    return out;
}

// `text` without its last UTF-8 character (continuation bytes go with their lead byte).
std::string_view drop_last_character(std::string_view text) {
    // Steps back over trailing continuation bytes to the lead byte, then drops that too: "ab"
    // followed by a two-byte character gives "ab", and an empty text stays empty.
    std::size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
    return text.substr(0, end > 0 ? end - 1 : 0);
}

// The part of a working name after the stem fits the file system with room for ExifTool's own
// "_exiftool_tmp" beside it; when the whole would not, the stem is cut at a character and "~"
// and a digest of the whole stem keep it apart from other long stems.
std::string fitted_name(std::string_view stem, const std::string& rest) {
    auto fits = [&](std::string_view head) {
        return platform::name_fits(std::string(head) + rest + std::string(EXIFTOOL_TEMP_SUFFIX));
    };
    // A name that fits keeps its stem whole and gets no digest.
    if (fits(stem)) return std::string(stem) + rest;

    const std::string digest = "~" + short_digest(stem);
    // Cuts one character at a time until stem, digest and rest fit together; if no part of the
    // stem fits, the name is the digest and the rest alone.
    std::string_view cut = stem;
    while (!cut.empty() && !fits(std::string(cut) + digest)) cut = drop_last_character(cut);
    return std::string(cut) + digest + rest;
}

std::string working_infix(WorkStep step, std::string_view tag) {
    std::string infix(WORKING_INFIX);
    infix += step_letter(step);
    infix += tag;
    return infix;
}

}  // namespace

std::string working_tag(std::uint64_t index) {
    // The process id keeps two running processes apart and the index keeps two files of one batch
    // apart: process 412, file 3 gives "412-3".
    return std::to_string(platform::process_id()) + "-" + std::to_string(index);
}

std::string source_stem(std::string_view path) { return file_stem(path).value_or("video"); }

std::string working_folder_name(std::string_view stem, WorkStep step, std::string_view tag) {
    return fitted_name(stem, working_infix(step, tag));
}

bool is_working_folder_name(std::string_view name) {
    // The stem may hold ".nbtmp-" itself (a leftover's copy); the shape is in what follows the last.
    const auto at = name.rfind(WORKING_INFIX);
    // A name that starts with the infix has no stem and is refused.
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view rest = name.substr(at + WORKING_INFIX.size());
    if (rest.empty() || std::ranges::none_of(all_steps, [&](WorkStep step) { return step_letter(step) == rest[0]; }))
        return false;
    rest.remove_prefix(1);
    // For "clip.nbtmp-m412-3" the rest is now "412-3", giving pid "412" and index "3"; a pid of
    // "0" or a number with a leading zero is refused.
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view pid = rest.substr(0, dash);
    return plain_number(pid) && pid != "0" && plain_number(rest.substr(dash + 1));
}

std::expected<void, NewNameFailure> move_to_new_name(const platform::HeldFolder& from, std::string_view name,
                                                     const platform::HeldFolder& to, std::string_view to_name) {
    using Step = NewNameFailure::Step;
    auto moved = from.move_new(name, to, to_name);
    if (moved) return {};
    // Any refusal other than the file system lacking the one-step move counts as a failed claim
    // and is reported as it is.
    if (moved.error().kind != platform::ErrorKind::unsupported)
        return std::unexpected(NewNameFailure{Step::claim, std::move(moved.error())});
    // In this fallback the exclusive creation is the claim, so a name already taken fails here
    // with already_exists.
    if (auto claimed = to.create_exclusive(to_name); !claimed)
        return std::unexpected(NewNameFailure{Step::claim, std::move(claimed.error())});
    // The rename replaces only the placeholder just created.
    if (auto over = from.move(name, to, to_name); !over) {
        // Otherwise the empty placeholder would keep the name taken.
        remove_temp_file(to, to_name);
        return std::unexpected(NewNameFailure{Step::move, std::move(over.error())});
    }
    return {};
}

Result<std::string> reserve_output_name(const platform::HeldFolder& from,
                                        std::string_view written,
                                        const platform::HeldFolder& to,
                                        std::string_view stem,
                                        std::string_view suffix,
                                        std::string_view extension) {
    // With n = 1 the candidate is the plain name, and from 2 on it carries " (n)": stem "clip",
    // suffix "_marked" and extension "mp4" try "clip_marked.mp4", then "clip_marked (2).mp4", and
    // so on.
    for (int n = 1; n <= last_candidate; ++n) {
        std::string name(stem);
        name += suffix;
        if (n > 1) name += " (" + std::to_string(n) + ")";
        name += '.';
        name += extension;

        // The file system decides whether the name fits: exFAT and NTFS hold 255 characters,
        // which may be far more than 255 bytes.
        auto moved = move_to_new_name(from, written, to, name);
        if (!moved) {
            const platform::Error& error = moved.error().error;
            // A move that fails after a successful claim ends the search at once rather than
            // trying the next name.
            if (moved.error().step == NewNameFailure::Step::move) return failure("重命名输出文件失败: " + error.message);
            // The name is taken by any file, ours or not, so the next number is tried.
            if (error.kind == platform::ErrorKind::already_exists) continue;
            if (error.kind == platform::ErrorKind::name_too_long) return failure(std::string(NAME_TOO_LONG_TEXT));
            return failure("预占输出文件名失败: " + error.message);
        }
        // keep_move's failure carries its own text, and the file is back at `written` unless that
        // move back was refused too.
        if (auto kept = keep_move(from, written, to, name); !kept) return std::unexpected(kept.error());
        return to.entry_path(name);
    }
    // Every candidate up to last_candidate was taken.
    return failure("输出目录中同名文件过多，请清理后重试");
}

std::string claim_error_text(std::string_view path, const platform::Error& error) {
    if (error.kind == platform::ErrorKind::already_exists) {
        // The message names only the file, not its folder; a path with no file name leaves the
        // name blank.
        auto name = file_name(path);
        return "覆盖失败：目录中已存在 " + (name ? platform::lossy_utf8(*name) : std::string()) +
               "，请先移走该文件或取消「覆盖源文件」";
    }
    if (error.kind == platform::ErrorKind::name_too_long) return std::string(NAME_TOO_LONG_TEXT);
    return "预占输出文件名失败: " + error.message;
}

void remove_temp_file(const platform::HeldFolder& folder, std::string_view name) {
    auto removed = folder.remove_file(name);
    // A file that is already gone needs no removal.
    if (removed || removed.error().kind == platform::ErrorKind::not_found) return;
    std::string line = "[nimbrel] 清理临时文件失败 " + platform::lossy_utf8(folder.entry_path(name)) + ": " +
                       removed.error().message + "\n";
    std::fputs(line.c_str(), stderr);
}

Result<void> flush_result(const platform::HeldFolder& from, std::string_view name) {
    auto flushed = from.flush(name);
    if (!flushed) return failure(std::string(FLUSH_FAILED_TEXT) + flushed.error().message);
    return {};
}

Result<void> keep_move(const platform::HeldFolder& from, std::string_view name,
                       const platform::HeldFolder& to, std::string_view moved) {
    auto flushed = to.flush_moved(moved);
    if (flushed) return {};
    (void)to.move(moved, from, name);
    return failure(std::string(FLUSH_FAILED_TEXT) + flushed.error().message);
}

Result<void> put_in_place(const platform::HeldFolder& from, std::string_view working,
                          const platform::HeldFolder& to, std::string_view target,
                          const std::string& mode_source, std::string_view failed_text,
                          platform::Permissions how) {
    if (auto flushed = flush_result(from, working); !flushed) return flushed;
    // The bits are set while the file is still in the working folder, so it appears at `target`
    // already carrying them.
    if (auto copied = from.take_permissions(working, mode_source, how); !copied)
        return failure(std::string(failed_text) + copied.error().message);
    // Any failure up to this point leaves `target` untouched and the source as it was.
    if (auto moved = from.move(working, to, target); !moved)
        return failure(std::string(failed_text) + moved.error().message);
    // The source it replaced can't come back: the move stays, and fails the job only in its text.
    if (auto flushed = to.flush_moved(target); !flushed)
        return failure(std::string(FLUSH_FAILED_TEXT) + flushed.error().message);
    return {};
}

Result<void> put_in_new_place(const platform::HeldFolder& from, std::string_view working,
                              const platform::HeldFolder& to, std::string_view target,
                              const std::string& mode_source, std::string_view failed_text) {
    if (auto flushed = flush_result(from, working); !flushed) return flushed;
    // The bits are always exact here, unlike put_in_place, where the caller picks `how`.
    if (auto copied = from.take_permissions(working, mode_source, platform::Permissions::exact); !copied)
        return failure(std::string(failed_text) + copied.error().message);
    if (auto moved = move_to_new_name(from, working, to, target); !moved) {
        // Claim failures (taken, too long) get claim_error_text's messages; only a refused move
        // uses `failed_text`.
        if (moved.error().step == NewNameFailure::Step::claim) return failure(claim_error_text(target, moved.error().error));
        return failure(std::string(failed_text) + moved.error().error.message);
    }
    // Unlike put_in_place, a move whose flush fails goes back to `working`.
    return keep_move(from, working, to, target);
}

}  // namespace nimbrel
