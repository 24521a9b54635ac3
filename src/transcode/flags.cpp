/*
 * Holds transcoding's two process-wide flags; cancelling raises only while busy.
 */
#include "transcode/flags.hpp"

namespace nimbrel {

std::atomic<bool> transcode_busy{false};
platform::Cancel transcode_cancel;

void request_transcode_cancel() {
    if (transcode_busy.load()) transcode_cancel.raise();
}

}  // namespace nimbrel
