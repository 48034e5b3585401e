// The UART's lines of VIREO_TRACE: its register accesses by name (the bus
// asks for them), the bytes it takes from its line and gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/uart/chip.h"

namespace pc::uart {

// "COM1 in  LSR (3FD) = 60", "COM1 out THR (3F8) <- 41 "A"": offset is the
// register's, latch whether LCR selects the divisor latch.
std::string DescribeAccess(int com, uint16_t port, int offset, bool latch, bool write, uint8_t value);

// "COM1 read 3 "ab\r"", with the line errors a byte came with.
void TraceLineRead(int com, const std::vector<RxByte>& rx);
// "COM1 write 5 "hello"": the bytes the line took of those offered.
void TraceLineWrite(int com, const std::string& offered, size_t taken);

}  // namespace pc::uart
