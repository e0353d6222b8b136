// The one judgement of whether a header can describe a file of a given
// length, shared by the open, the journal's recovery, the check and the tool:
// each fault is found on its own, the length counts only where the slots can
// be located, and a file may be longer than its slots but never shorter.
#include <gtest/gtest.h>

#include <cstdint>

#include "format/format.h"

namespace {

using tolvex::HeaderFaults;

Header Counts(int32_t live, int32_t total, int32_t size) {
  Header h{};
  h.NRegistros = live;
  h.NRegTotal = total;
  h.SizeReg = size;
  return h;
}

struct Case {
  const char* what;
  Header h;
  int64_t length;
  unsigned faults;
};

TEST(HeaderFaults, EachCaseGivesItsFaults) {
  const int64_t three = tolvex::FileLength(3, 20);  // 245 + 3 * 25
  const Case cases[] = {
      {"exactly its slots", Counts(2, 3, 20), three, tolvex::kHeaderFits},
      {"room past its slots", Counts(2, 3, 20), three + 100, tolvex::kHeaderFits},
      {"one byte short", Counts(2, 3, 20), three - 1, tolvex::kShorterThanSlots},
      {"a header alone", Counts(0, 0, 20), tolvex::kHeaderSize, tolvex::kHeaderFits},
      {"less than a header", Counts(0, 0, 20), tolvex::kHeaderSize - 1, tolvex::kShorterThanSlots},
      {"every slot live", Counts(3, 3, 20), three, tolvex::kHeaderFits},
      {"smallest record", Counts(1, 1, 1), tolvex::FileLength(1, 1), tolvex::kHeaderFits},
      {"largest record", Counts(1, 1, tolvex::kMaxRecordSize),
       tolvex::FileLength(1, tolvex::kMaxRecordSize), tolvex::kHeaderFits},
      {"record size 0", Counts(0, 0, 0), three, tolvex::kRecordSizeOutOfRange},
      {"record size -1", Counts(0, 0, -1), three, tolvex::kRecordSizeOutOfRange},
      {"record size past the largest", Counts(0, 0, tolvex::kMaxRecordSize + 1), three,
       tolvex::kRecordSizeOutOfRange},
      {"slot count below 0", Counts(0, -1, 20), three, tolvex::kSlotCountNegative},
      {"live count below 0", Counts(-1, 3, 20), three, tolvex::kLiveCountNegative},
      {"more live than slots", Counts(4, 3, 20), three, tolvex::kLiveCountAboveSlots},
      // Neither count compares with a negative one; the length is not
      // judged where the slots cannot be located.
      {"both counts below 0", Counts(-2, -1, 20), 0,
       tolvex::kSlotCountNegative | tolvex::kLiveCountNegative},
      {"broken size, too short", Counts(0, 3, 0), 0, tolvex::kRecordSizeOutOfRange},
      {"counts and length", Counts(5, 3, 20), three - 1,
       tolvex::kLiveCountAboveSlots | tolvex::kShorterThanSlots},
      {"everything", Counts(-1, -1, 70000), 0,
       tolvex::kRecordSizeOutOfRange | tolvex::kSlotCountNegative | tolvex::kLiveCountNegative},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeaderFaults(c.h, c.length), c.faults) << c.what;
  }
}

// Without a length (a header named in a journal record) only the fields
// count, even for the largest file the format allows.
TEST(HeaderFaults, WithoutALengthOnlyTheFieldsCount) {
  EXPECT_EQ(HeaderFaults(Counts(INT32_MAX, INT32_MAX, tolvex::kMaxRecordSize)),
            tolvex::kHeaderFits);
  EXPECT_EQ(HeaderFaults(Counts(1, 0, 20)), tolvex::kLiveCountAboveSlots);
  EXPECT_EQ(HeaderFaults(Counts(INT32_MAX, INT32_MAX, tolvex::kMaxRecordSize),
                         tolvex::FileLength(INT32_MAX, tolvex::kMaxRecordSize) - 1),
            tolvex::kShorterThanSlots);
}

}  // namespace
