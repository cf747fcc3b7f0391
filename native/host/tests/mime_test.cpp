/*
 * Checks that host::mime_type_for picks a content type from the end of a path, whatever the case
 * of the suffix, and falls back to application/octet-stream.
 */
#include "host/mime.h"

#include <gtest/gtest.h>

namespace {

struct MimeCase {
  const char* path;
  // Compared as a whole, parameters included: the HTML, JavaScript and CSS rows expect a charset,
  // the SVG and JSON rows none.
  const char* type;
};

class MimeTest : public testing::TestWithParam<MimeCase> {};

TEST_P(MimeTest, TypeBySuffix) { EXPECT_EQ(host::mime_type_for(GetParam().path), GetParam().type); }

// No name generator is given, so GoogleTest numbers the rows from 0; a row inserted in the middle
// renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(
    Table, MimeTest,
    testing::Values(MimeCase{"/index.html", "text/html; charset=utf-8"},
                    MimeCase{"/assets/index-1a2b.js", "text/javascript; charset=utf-8"},
                    MimeCase{"/assets/x.MJS", "text/javascript; charset=utf-8"},
                    MimeCase{"/assets/styles-9f.css", "text/css; charset=utf-8"},
                    MimeCase{"/assets/KaTeX_Main-Regular-abc.woff2", "font/woff2"},
                    MimeCase{"/assets/KaTeX_Main-Regular-abc.woff", "font/woff"},
                    MimeCase{"/assets/KaTeX_Main-Regular-abc.ttf", "font/ttf"},
                    MimeCase{"/assets/logo.SVG", "image/svg+xml"},
                    MimeCase{"/assets/data.json", "application/json"},
                    // no extension, a dot in a folder name only, an unknown one, a trailing dot
                    MimeCase{"/assets/LICENSE", "application/octet-stream"},
                    MimeCase{"/assets.v2/file", "application/octet-stream"},
                    MimeCase{"/assets/file.exe", "application/octet-stream"},
                    MimeCase{"/assets/file.", "application/octet-stream"}));

}  // namespace
