#include "http/accept_encoding.h"

#include <gtest/gtest.h>

using tovamere::http::acceptsContentCoding;

namespace {

struct Case {
    const char* field;
    bool gzip;
    bool br;
};

}  // namespace

TEST(AcceptsContentCoding, Table) {
    const Case cases[] = {
        // What Chromium and Firefox send, and what other clients send.
        {"gzip, deflate, br, zstd", true, true},
        {"gzip, deflate", true, false},
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", true, true},
        {"", false, false},
        {" , ,", false, false},
        {"identity", false, false},
        {"deflate", false, false},
        // Letter case, x-gzip, blanks around the semicolon, empty elements.
        {"GZIP, Br", true, true},
        {"x-gzip", true, false},
        {"X-Gzip;q=0.5", true, false},
        {"gzip ; q=0.5 ,br\t;\tQ=1", true, true},
        {",,gzip,,", true, false},
        // Weights: 0 refuses, any other valid weight accepts.
        {"gzip;q=0", false, false},
        {"gzip;q=0.000, br;q=0.001", false, true},
        {"gzip;q=0., br;q=1.", false, true},
        {"gzip;q=1.000", true, false},
        {"gzip;q=0, gzip", false, false},
        {"x-gzip;q=0, gzip;q=1", false, false},
        // A malformed element counts as not given.
        {"gzip;q=1.001", false, false},
        {"gzip;q=2", false, false},
        {"gzip;q=0.5000", false, false},
        {"gzip;q=.5", false, false},
        {"gzip;q=-0", false, false},
        {"gzip;q = 0.5", false, false},
        {"gzip;q=", false, false},
        {"gzip;", false, false},
        {"gzip;level=1", false, false},
        {"gzip;q=0.5;q=1", false, false},
        {"g zip", false, false},
        {"gzip;q=0x, br", false, true},
        {"gzip;q=abc, *", true, true},  // the malformed element leaves gzip to the star
        // The star covers codings no element names.
        {"*", true, true},
        {"*;q=0", false, false},
        {"*;q=0, gzip", true, false},
        {"gzip;q=0, *", false, true},
        {"*, *;q=0", false, false},
        {"identity;q=0, *", true, true},
        {"br, identity;q=1, *;q=0", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acceptsContentCoding(c.field, "gzip"), c.gzip) << '"' << c.field << '"';
        EXPECT_EQ(acceptsContentCoding(c.field, "br"), c.br) << '"' << c.field << '"';
    }
}

TEST(AcceptsContentCoding, TheAskedCodingInAnyCase) {
    EXPECT_TRUE(acceptsContentCoding("gzip", "GZip"));
    EXPECT_TRUE(acceptsContentCoding("gzip", "x-gzip"));
    EXPECT_FALSE(acceptsContentCoding("gzip", "gz"));
    EXPECT_FALSE(acceptsContentCoding("gzipx", "gzip"));
}
