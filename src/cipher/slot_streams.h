// SPDX-License-Identifier: Apache-2.0
// A run's source and sink over a file open in a slot of the file layer, for
// the window's runs and kova's files alike. Each front end adds only what
// is its own: the commit's last steps, the times it keeps.
#pragma once

#include <cstdint>
#include <optional>

#include "cipher/cipher_run.h"
#include "files/open_files.h"

namespace kova {

// The file open for reading as number, from where its slot stands: small
// reads through the slot's buffer, the rest handed over by position. One
// whose length reads as 0 (procfs, sysfs) still has bytes: it is read to
// its end, as a stream.
class SlotSource final : public ByteSource {
public:
    SlotSource(OpenFiles& files, int number);
    std::size_t read(std::uint8_t* data, std::size_t size) override;
    std::size_t readSome(std::uint8_t* data, std::size_t size) override;
    std::optional<std::int64_t> remaining() const override {
        return toTheEnd_ ? std::nullopt : std::optional(remaining_);
    }
    std::int64_t position() const override { return position_; }
    bool mayBlock() const override { return false; }
    std::optional<PositionalRead> positional() override;
    // The file last opened for reading as number (see
    // OpenFiles::deleteReadFile), also once it is closed.
    std::optional<SourceDeletion> deleteIfUnchanged() override { return files_.deleteReadFile(number_); }

private:
    OpenFiles& files_;
    int number_;
    std::int64_t position_;
    std::int64_t remaining_;
    bool toTheEnd_;
};

// The new file open as number: buffered writes through the slot, or room
// by position. The commit is the front end's.
class SlotSink : public ByteSink {
public:
    SlotSink(OpenFiles& files, int number) : files_(files), number_(number) {}
    void write(const std::uint8_t* data, std::size_t size) override;
    std::optional<PositionalWrite> positional(std::int64_t length) override;

protected:
    OpenFiles& files_;
    int number_;
};

}  // namespace kova
