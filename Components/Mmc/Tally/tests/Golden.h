// The golden files of the viewer's cases, read whole.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace KELvo::Tally {

inline std::string Golden(const std::string& name)
{
    std::ifstream in(std::string(KELVO_TALLY_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace KELvo::Tally
