// The base of every test that drives the module: a fresh recording host and host memory, and
// the balance check at the end — no handle left, no misuse of the memory services.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/kit/recording_host.h"

namespace testkit {

class HostTest : public ::testing::Test {
protected:
    HostMemory memory;
    Host host;

    Stream& stream(Bytes data, const std::string& name = "A") {
        streams_.push_back(std::make_unique<Stream>(std::move(data), name, &host.log));
        return *streams_.back();
    }

    void TearDown() override {
        EXPECT_EQ(memory.errors(), std::vector<std::string>{});
        EXPECT_EQ(memory.live_handles(), 0u) << "host memory still held";
    }

private:
    std::vector<std::unique_ptr<Stream>> streams_;
};

}  // namespace testkit
