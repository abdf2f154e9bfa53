#pragma once

// A PPP workspace bound to the test's thread with its trace lines collected,
// and the wrapper filter built in it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ppp/rtk_filter_ppp.h"

inline constexpr double kLambda1 = 299792458.0 / 1575.42e6;

class PppTest : public ::testing::Test {
protected:
    PppTest() {
        ws.filter.traceSink = [](void* c, const char* t) { static_cast<std::string*>(c)->append(t); };
        ws.filter.traceContext = &trace;
    }

    // The state's record as bytes.
    static std::vector<unsigned char> Bytes(const KfStatePpp& s) {
        std::FILE* f = std::tmpfile();
        EXPECT_TRUE(s.Write(f));
        std::vector<unsigned char> out(static_cast<std::size_t>(std::ftell(f)));
        std::rewind(f);
        EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
        std::fclose(f);
        return out;
    }

    // Adds states of list l for the slots, each starting at its slot number.
    void AddStates(KalmanFilterPpp& kf, int l, std::vector<int> slots) {
        SvSet observed{};
        for (int s : slots) observed.Set(static_cast<std::uint16_t>(s));
        ArenaVector values(kMaxFilterStates, 0, kf.P.arena);
        for (int s = 0; s < 96; ++s)
            if (observed.Test(static_cast<std::uint16_t>(s))) values.Insert(values.size(), s);
        const SvSet* sets[3] = {&kf.n1Set, &kf.n2Set, &kf.ifSet};
        SvSet owned = *sets[l];
        const int first = l == 0 ? 0 : l == 1 ? kf.n1Count : kf.n1Count + kf.n2Count;
        kf.AddAmbiguityStates(observed, values, owned, first, 1e6, l);
    }

    PppWorkspace ws;
    PppWorkspaceBinding binding{ws};
    std::string trace;
};
