// SPDX-License-Identifier: Apache-2.0
// The body of an encrypted file, and the whole encrypt and decrypt runs that
// the commands start once their checks have passed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cipher/byte_map.h"
#include "cipher/cipher_run.h"
#include "cipher/file_header.h"
#include "files/files.h"

namespace kova {

struct TranslationTable;

// The runs below, and kova's jobs, read their source as file 1 and write
// their target as file 2; the front ends ask about them afterwards (what a
// replacement kept, the source's deletion) by these names.
constexpr int sourceFileNumber = 1;
constexpr int targetFileNumber = 2;

// Bytes per chunk: the progress step runs once per chunk of the body (the
// last chunk is the rest) and once more at the end, so a body of n bytes
// gives ceil(n / 1024) + 1 steps, and an empty body one.
constexpr std::int64_t chunkSize = 1024;
std::int64_t progressSteps(std::int64_t bodyLength);

// Maps length bytes of source, from offset from, through table and writes
// them to target from offset to, by position. Each block is read, mapped in
// place and written by one thread: the calling thread alone for a body of
// one block, else a few workers that take the blocks in turn (see
// bodyWorkers). progress(bytes done) runs on the calling thread, often,
// after blocks and between waits; it may throw to stop the work, which ends
// before the exception goes on. A source that ends before from + length, or
// has grown past it by the end, throws PlatformFailure naming it; so does a
// failing read or write.
void mapFileBody(ReadFile& source, std::int64_t from, WriteFile& target, std::int64_t to, std::int64_t length,
                 const ByteTable& table, const std::function<void(std::int64_t)>& progress = {});

// How many worker threads mapFileBody starts for a body of this length: none
// for one block, else two to four, after the cores there are.
int bodyWorkers(std::int64_t length);

struct CipherOptions {
    TargetPolicy target = TargetPolicy::replaceWhatIsThere;
    // fsync the target before it takes its name.
    bool syncTarget = false;
    // Encrypting: the source deleted right after the commit if unchanged.
    SourceEnd sourceEnd = SourceEnd::keep;
    // With a private target: receives the identity of the file made, so
    // that only that file is ever removed under its name.
    FileIdentity* madeTarget = nullptr;
    std::function<void()> progressStep;
    std::function<void()> keepAlive;
};

// Encrypts sourceSpec into targetSpec: the source is opened read-only as
// file 1 and the target is written beside its name as file 2; it gets the
// header currentHeader and the source mapped through encodeTable, and
// replaces an existing file of that name only once it is complete. On any
// failure the old target is untouched, nothing is left beside it, both
// files are closed and the PlatformFailure is rethrown. Source and target
// may be the same file. The end says what became of the source when
// options.sourceEnd asked for its deletion.
RunEnd encryptFile(Files& files, std::string_view sourceSpec, std::string_view targetSpec,
                   const TranslationTable& table, const std::string& currentHeader,
                   const CipherOptions& options = {});

// The same on names resolved when the user gave them: the source is the
// file found there (a link followed), the target the entry itself (a link
// is replaced, never written through). Either that no longer holds what
// was found throws NameChanged, with nothing done.
RunEnd encryptFile(Files& files, const Location& source, const Location& target,
                   const TranslationTable& table, const std::string& currentHeader,
                   const CipherOptions& options = {});

// Decrypts sourceSpec into targetSpec. Checks the header first; unless the
// result is headerAccepted it closes the source and returns with no target
// opened. Otherwise the body mapped through decodeTable goes to the target
// as encryptFile writes it (a private target that fails is removed).
HeaderCheck decryptFile(Files& files, std::string_view sourceSpec, std::string_view targetSpec,
                        const TranslationTable& table, const std::string& currentHeader,
                        const CipherOptions& options = {});
HeaderCheck decryptFile(Files& files, const Location& source, const Location& target,
                        const TranslationTable& table, const std::string& currentHeader,
                        const CipherOptions& options = {});

}  // namespace kova
