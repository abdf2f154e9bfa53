#pragma once

// A filter test whose workspace's trace lines collect in trace_, for tests
// that check what the filter traced.

#include <string>

#include "filter/filter_fixture.h"

namespace testsupport {

class TracedFilterTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        Workspace().traceSink = [](void* ctx, const char* text) { static_cast<std::string*>(ctx)->append(text); };
        Workspace().traceContext = &trace_;
    }
    void TearDown() override {
        Workspace().traceSink = nullptr;
        FilterTest::TearDown();
    }
    std::string trace_;
};

} // namespace testsupport
