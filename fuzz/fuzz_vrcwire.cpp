// The reply receiver and the mail-telegram receiver of the C-family line,
// fed what a module (or noise) may send: the first input byte splits the
// rest into reads of that many bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>

#include "telegram.h"

using namespace zym::vrcwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = static_cast<size_t>(data[0] % 64) + 1;
  std::span<const uint8_t> rest(data + 1, size - 1);

  // Replies: the record never takes more than its announced length, and a
  // complete reply always holds a matching CRC.
  ReplyRecord record{};
  ReplyAssembler assembler(record);
  for (uint8_t b : rest) {
    const auto step = assembler.feed(b);
    if (step == ReplyAssembler::Step::Complete) {
      const auto built = buildTelegram(record.command, std::span<const uint8_t>(record.data, record.length));
      if (built[3u + record.length] != record.crc1 || built[4u + record.length] != record.crc2) std::abort();
      assembler.reset();
    } else if (step == ReplyAssembler::Step::NotStx || step == ReplyAssembler::Step::Overrun) {
      assembler.reset();
    }
  }

  // Mail telegrams: position stays inside the frame, a matching frame
  // decodes and encodes back to the same bytes.
  MailFrameReceiver rx;
  for (size_t at = 0; at < rest.size(); at += chunk) {
    const auto read = rest.subspan(at, std::min(chunk, rest.size() - at));
    if (auto frame = rx.poll(read); frame && frame->crcMatches) {
      const Mail mail = decodeMail(std::span<const uint8_t, kMailSize>(rx.buffer().data(), kMailSize));
      const auto again = buildMailTelegram(mail);
      if (!std::equal(again.begin(), again.end(), rx.buffer().begin())) std::abort();
    }
    if (rx.position() >= kMailTelegramSize) std::abort();
  }
  return 0;
}
