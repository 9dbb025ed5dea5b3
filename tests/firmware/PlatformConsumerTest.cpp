// Which image the platform application starts: its load options' consumer= word, read from
// the bytes a shell or a boot option hands it, or else what the volume holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "firmware/PlatformConsumer.h"

namespace {

using namespace std::string_literals;

// The UCS-2 bytes of a text, its terminating NUL included, as firmware passes load options.
std::vector<std::uint8_t> Ucs2(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text + u'\0') {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

TEST(PlatformConsumer, TheLoadOptionDecidesElseTheVolume) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> options;
    bool xenOnVolume;
    PLATFORM_CONSUMER consumer;
    PLATFORM_CONSUMER_SOURCE source;
  };
  // An automatic boot option's data: a GUID, no text.
  const std::vector<std::uint8_t> guid = {0x7d, 0x08, 0x1e, 0xde, 0x99, 0xf3, 0x48, 0x4f,
                                          0x8a, 0x3e, 0x1d, 0x55, 0x00, 0x63, 0x00, 0x6f};
  std::vector<std::uint8_t> cut = Ucs2(u"consumer=xen");
  cut.resize(cut.size() - 3); // the NUL and the high byte of the "n" lost
  const Case cases[] = {
      {"no load options, no xen.efi", {}, false, PlatformConsumerLinux, PlatformConsumerFromVolume},
      {"no load options, xen.efi", {}, true, PlatformConsumerXen, PlatformConsumerFromVolume},
      {"a shell's command line naming linux over the volume's xen.efi",
       Ucs2(u"fs0:\\PlatformApp.efi consumer=linux"), true, PlatformConsumerLinux,
       PlatformConsumerFromLoadOption},
      {"a boot option's data naming xen, tabs around it", Ucs2(u"\tconsumer=xen\t"), false,
       PlatformConsumerXen, PlatformConsumerFromLoadOption},
      {"the first consumer= word decides", Ucs2(u"consumer=xen consumer=linux"), false,
       PlatformConsumerXen, PlatformConsumerFromLoadOption},
      {"an unknown consumer: the volume decides, and it is said", Ucs2(u"consumer=xenial"), true,
       PlatformConsumerXen, PlatformConsumerBadLoadOption},
      {"an empty consumer", Ucs2(u"consumer="), false, PlatformConsumerLinux,
       PlatformConsumerBadLoadOption},
      {"a word that only contains the key", Ucs2(u"noconsumer=xen"), false, PlatformConsumerLinux,
       PlatformConsumerFromVolume},
      {"text after the NUL is not read", Ucs2(u"a\0consumer=xen"s), false, PlatformConsumerLinux,
       PlatformConsumerFromVolume},
      {"an odd size: the half character is not read", cut, false, PlatformConsumerLinux,
       PlatformConsumerBadLoadOption},
      {"a GUID", guid, true, PlatformConsumerXen, PlatformConsumerFromVolume},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte in, so that the characters are never aligned.
    std::vector<std::uint8_t> buffer(c.options.size() + 1);
    std::copy(c.options.begin(), c.options.end(), buffer.begin() + 1);
    const PLATFORM_CONSUMER_CHOICE choice =
        ChoosePlatformConsumer(c.options.empty() ? nullptr : buffer.data() + 1,
                               static_cast<UINT32>(c.options.size()), c.xenOnVolume);
    EXPECT_EQ(choice.Consumer, c.consumer);
    EXPECT_EQ(choice.Source, c.source);
  }
  // A size without a buffer reads nothing.
  EXPECT_EQ(ChoosePlatformConsumer(nullptr, 24, FALSE).Source, PlatformConsumerFromVolume);
}

} // namespace
