#pragma once
// The two process-wide flags of transcoding. Only a batch that swapped `transcode_busy` from
// false to true clears it; every access is sequentially consistent.
#include <atomic>

namespace nimbrel {

extern std::atomic<bool> transcode_busy;    // a batch is working
extern std::atomic<bool> transcode_cancel;  // cancellation of the working batch was asked for

// The body of `cancel_transcode`: marks the working batch cancelled; no-op while none works.
void request_transcode_cancel();

}  // namespace nimbrel
