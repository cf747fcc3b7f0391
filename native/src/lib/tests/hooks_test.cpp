/*
 * Checks the rule that tells from a window's label alone whether it is a document window.
 */
#include "src/lib/hooks.h"

#include <gtest/gtest.h>

namespace {

struct LabelCase {
  const char* label;
  bool document;
};

class DocumentWindowLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(DocumentWindowLabel, MainOrDocWithOneToTwentyDigits) {
  EXPECT_EQ(lib::is_document_window(GetParam().label), GetParam().document) << GetParam().label;
}

// The rows sit on both sides of the limits: twenty digits pass and twenty-one fail, no digits
// fail, and a letter after a digit fails.
INSTANTIATE_TEST_SUITE_P(Table, DocumentWindowLabel,
                         testing::Values(LabelCase{"main", true}, LabelCase{"doc-1", true},
                                         LabelCase{"doc-12345678901234567890", true},
                                         LabelCase{"doc-123456789012345678901", false}, LabelCase{"doc-", false},
                                         LabelCase{"doc-1a", false}, LabelCase{"Main", false},
                                         LabelCase{"preferences", false}, LabelCase{"export-1", false}));

}  // namespace
