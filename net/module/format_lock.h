// The one lock around the process-wide state of the message formats (the
// last-error texts of the MT and TAVDoc readers and writers): the main
// thread composes messages while the module's command thread parses, and
// each reads back the error of its own call. Held only for one format
// call and the reading of its error, never around database or sink work.
#pragma once

#include <mutex>

std::mutex& FormatStateMutex();
