#pragma once

// The front end's names for the core's live progress feed
// (core/bridge/progress_feed.h), and the client id it listens with.

#include <string>

#include "core/bridge/progress_feed.h"
#include "frontend/services/clock.h"

namespace varnook::frontend {

using core::PreviewImage;
using core::ProgressEvent;
using core::ProgressEventType;
using core::ProgressFeed;

// "varnook-comfyui-link-" and a random UUID: one per application run, so two
// copies of the program never take each other's messages.
std::string newProgressClientId(Random& random);

}  // namespace varnook::frontend
