#pragma once
// The two process-wide flags of transcoding. Only a batch that swapped `transcode_busy` from
// false to true clears it; every access is sequentially consistent. The cancel is the one FFmpeg
// is started with, so raising it ends a running encode at once.
#include <atomic>

#include "platform/process.hpp"

namespace nimbrel {

extern std::atomic<bool> transcode_busy;    // a batch is working
extern platform::Cancel transcode_cancel;  // cancellation of the working batch was asked for

// The body of `cancel_transcode`: marks the working batch cancelled; no-op while none works.
void request_transcode_cancel();

}  // namespace nimbrel
