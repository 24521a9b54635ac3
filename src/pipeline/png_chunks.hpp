#pragma once
// Where an animated PNG keeps its XMP. ExifTool puts a new XMP chunk (iTXt "XML:com.adobe.xmp")
// just before the first IDAT, which in an animated PNG comes after the first frame's fcTL; FFmpeg's
// APNG reader (up to its 8.0 release) then reads no frame at all, and neither does an upload check
// built on it. Right after IHDR, before acTL, every reader takes it.
#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/held_folder.hpp"

namespace nimbrel {

enum class ChunkOrder { kept, moved };

// Moves every XMP chunk that lies after acTL in the file `name` of `folder` to right after IHDR,
// in place, each chunk's bytes (its CRC included) as they are and every other chunk in its order.
// Anything else stays as it is (`kept`): a still PNG, XMP already before acTL, a file that isn't
// a PNG, and one whose chunks don't all read cleanly up to IEND. Bytes after IEND stay where
// they are. Error: "调整 PNG 数据块顺序失败: " and the system's text when the file can't be opened,
// read or written (the file may then be half changed: it is a working file, never the source).
Result<ChunkOrder> put_xmp_before_animation(const platform::HeldFolder& folder,
                                            std::string_view name);

}  // namespace nimbrel
