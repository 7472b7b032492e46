// The bridge access layer over a fake sysfs tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "plx/plx.h"
#include "sim/smodule_pci.h"
#include "test_scratch.h"

using namespace zym;

namespace {

// Points the layer at a scratch folder through ZYM_PCI_ROOT. pciRoot reads the variable on every
// call, so each test sees just the boards it adds.
class Plx : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZYM_PCI_ROOT", root.c_str(), 1);
  }
  std::string add(sim::FakePciDevice d) {
    std::string error;
    std::string folder = sim::createFakePciDevice(root, d, &error);
    EXPECT_FALSE(folder.empty()) << error;
    return folder;
  }
  // scratch must stay declared before root, since members are initialised in declaration order and
  // root takes its path.
  zym::testing::ScratchFolder scratch{"plx"};
  std::filesystem::path root = scratch.path();
};

// Boards are added as bus 3, 1, 2 but must be found in name order, which shows that creation order
// plays no part.
TEST_F(Plx, SearchMatchesIdsInFolderOrderAndReadsNumbersFromTheName) {
  sim::FakePciDevice a, b, other;
  a.bus = 3, a.slot = 0x1F;
  b.bus = 1, b.slot = 2;
  other.bus = 2, other.vendorId = 0x8086;
  add(a);
  add(b);
  add(other);
  // This name does not parse as a device address and must not use up an index.
  std::filesystem::create_directories(root / "not-a-device");
  plx::DeviceKey key;
  key.vendorId = 0x10B5;
  key.deviceId = 0x2889;
  // Each search gets its own copy because deviceFind overwrites the key it is given.
  plx::DeviceKey first = key, second = key, third = key;
  ASSERT_EQ(plx::deviceFind(&first, 0), plx::kSuccess);
  EXPECT_EQ(first.bus, 1);
  EXPECT_EQ(first.slot, 2);
  EXPECT_EQ(first.function, 0);
  EXPECT_NE(first.chipType, 0u);
  ASSERT_EQ(plx::deviceFind(&second, 1), plx::kSuccess);
  EXPECT_EQ(second.bus, 3);
  EXPECT_EQ(second.slot, 0x1F);
  EXPECT_EQ(plx::deviceFind(&third, 2), plx::kNotFound);
  // A default key matches every board, so index 1 is now bus 2, which the id search passed over.
  plx::DeviceKey any;
  EXPECT_EQ(plx::deviceFind(&any, 1), plx::kSuccess);  // 0000:02:04.0, the other vendor
  EXPECT_EQ(any.vendorId, 0x8086);
}

TEST_F(Plx, RegistersPortsWindowAndInterrupt) {
  sim::FakePciDevice d;
  const std::string folder = add(d);
  plx::DeviceKey key;
  key.bus = d.bus;
  key.slot = d.slot;
  key.function = 0;
  plx::Device dev;
  ASSERT_EQ(plx::deviceOpen(key, &dev), plx::kSuccess);
  plx::Status s = 0;
  // Bit 0 marks an I/O base register, so the raw register reads base | 1, while dev.ioBase below
  // has the flag removed.
  EXPECT_EQ(plx::pciRegisterRead(dev, 0x14, &s), d.ioBase | 1);
  EXPECT_EQ(s, plx::kSuccess);
  // The interrupt line is the low byte of this register; the mask drops the other fields.
  EXPECT_EQ(plx::pciRegisterRead(dev, 0x3C, &s) & 0xFF, d.interruptLine);
  EXPECT_EQ(dev.ioBase, d.ioBase);

  uint32_t io = 0;
  EXPECT_EQ(plx::ioPortRead(dev, d.ioBase + 0x54, &io, 4), plx::kSuccess);
  EXPECT_EQ(io, 0x800u);
  // The access starts inside the window but its last two bytes lie past the end. The next check
  // starts one byte below the base.
  EXPECT_EQ(plx::ioPortRead(dev, d.ioBase + d.ioSize - 2, &io, 4), plx::kOutOfRange);
  EXPECT_EQ(plx::ioPortRead(dev, d.ioBase - 1, &io, 1), plx::kOutOfRange);

  void* window = nullptr;
  size_t size = 0;
  ASSERT_EQ(plx::pciBarMap(&dev, 2, &window, &size), plx::kSuccess);
  EXPECT_EQ(size, 4096u);
  static_cast<uint8_t*>(window)[7] = 0x5A;
  std::ifstream in(folder + "/resource2", std::ios::binary);
  in.seekg(7);
  EXPECT_EQ(in.get(), 0x5A);  // the mapping is shared with the file
  EXPECT_EQ(plx::pciBarUnmap(&dev, &window, size), plx::kSuccess);

  plx::InterruptSources sources;
  sources.localInterrupt1 = true;
  plx::Notification n;
  ASSERT_EQ(plx::notificationRegisterFor(&dev, sources, &n), plx::kSuccess);
  // Nothing has been written to the pipe yet, so the wait must run out.
  EXPECT_EQ(plx::notificationWait(&dev, &n, 10), plx::kTimeout);
  ASSERT_EQ(plx::interruptEnable(&dev, sources), plx::kSuccess);
  uint16_t control = 0;
  EXPECT_EQ(plx::ioPortRead(dev, d.ioBase + 0x4C, &control, 2), plx::kSuccess);
  // 0x41 combines the PCI interrupt enable, 0x40, with local interrupt 1, 0x01.
  EXPECT_EQ(control & 0x41, 0x41);
  // Two interrupts of the board: each wait takes one.
  int fd = open((folder + "/irq").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Both values arrive in a single 8-byte write. Two waits succeed and the third times out, which
  // shows that a wait consumes exactly 4 bytes and their value does not matter.
  const uint32_t counts[2] = {1, 2};
  ASSERT_EQ(write(fd, counts, 8), 8);
  close(fd);
  EXPECT_EQ(plx::notificationWait(&dev, &n, 1000), plx::kSuccess);
  EXPECT_EQ(plx::notificationWait(&dev, &n, 1000), plx::kSuccess);
  EXPECT_EQ(plx::notificationWait(&dev, &n, 10), plx::kTimeout);
  ASSERT_EQ(plx::interruptDisable(&dev, sources), plx::kSuccess);
  EXPECT_EQ(plx::ioPortRead(dev, d.ioBase + 0x4C, &control, 2), plx::kSuccess);
  EXPECT_EQ(control & 0x41, 0);
  EXPECT_EQ(plx::notificationCancel(&dev, &n), plx::kSuccess);
  EXPECT_EQ(plx::deviceClose(&dev), plx::kSuccess);
  // A closed device answers with all ones, and the status tells this apart from a register value.
  EXPECT_EQ(plx::pciRegisterRead(dev, 0x14, &s), 0xFFFFFFFFu);
  EXPECT_EQ(s, plx::kNotOpen);
}

TEST_F(Plx, BoardWithoutInterruptNodeRefusesTheNotification) {
  sim::FakePciDevice d;
  // Without the node deviceOpen must still succeed, since ports and registers do not need it; only
  // the registration fails. The default key finds the single board.
  d.irqNode = false;
  add(d);
  plx::DeviceKey key;
  plx::Device dev;
  ASSERT_EQ(plx::deviceOpen(key, &dev), plx::kSuccess);
  plx::Notification n;
  EXPECT_NE(plx::notificationRegisterFor(&dev, {}, &n), plx::kSuccess);
  plx::deviceClose(&dev);
}

}  // namespace
