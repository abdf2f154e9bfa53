#pragma once

// A filter reset that a check of one epoch asks for and the next epoch
// carries out before anything else, so that the asking epoch still ends.

#include <cstdint>

struct ResetRequest {
    std::int32_t type = 0;  // 0: none pending
    std::int32_t reason = 0;

    // The request, leaving none pending.
    ResetRequest Take()
    {
        const ResetRequest r = *this;
        *this = ResetRequest{};
        return r;
    }
};
