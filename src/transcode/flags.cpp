#include "transcode/flags.hpp"

namespace nimbrel {

std::atomic<bool> transcode_busy{false};
std::atomic<bool> transcode_cancel{false};

void request_transcode_cancel() {
    if (transcode_busy.load()) transcode_cancel.store(true);
}

}  // namespace nimbrel
