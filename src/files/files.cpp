// SPDX-License-Identifier: Apache-2.0
#include "files/files.h"

#include <cerrno>

#include "base/failure.h"
#include "files/dos_drive.h"
#include "files/open_files.h"
#include "files/write_protection.h"

namespace kova {

// The state behind Files. drive and open are both built on calls, so calls must be declared first:
// members are constructed in this order and destroyed in reverse.
struct Files::Impl {
    explicit Impl(std::filesystem::path root) : drive(std::move(root), calls), open(calls) {}
    SystemCalls calls;
    DosDrive drive;
    OpenFiles open;

    // Turns a specification that names nothing on the drive into an ENOENT failure. An absent last
    // component is no failure: locate returns a location for a new file, which lets the opening
    // calls create it.
    Location resolve(std::string_view spec) const {
        if (auto where = drive.locate(spec)) return *where;
        throw PlatformFailure("Cannot open", std::string(spec), ENOENT);
    }
};

Files::Files(std::filesystem::path driveC) : impl_(std::make_unique<Impl>(std::move(driveC))) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Files::~Files() = default;

std::optional<std::filesystem::path> Files::hostPath(std::string_view spec) const {
    return impl_->drive.hostPath(spec);
}
std::string Files::findFirstFile(std::string_view spec) const { return impl_->drive.findFirstFile(spec); }
bool Files::directoryExists(std::string_view drive, std::string_view path) const {
    return impl_->drive.directoryExists(drive, path);
}
bool Files::sameFile(std::string_view a, std::string_view b) const { return impl_->drive.sameFile(a, b); }
bool Files::namesOtherThanFile(std::string_view spec) const { return impl_->drive.namesOtherThanFile(spec); }
std::optional<FileIdentity> Files::identity(std::string_view spec) const {
    return impl_->drive.identity(spec);
}
// Unlike the calls that open or delete by specification, this reports a name that leads nowhere as
// nullopt instead of throwing.
std::optional<Location> Files::locate(std::string_view spec) const { return impl_->drive.locate(spec); }
bool Files::writeProtected(std::string_view spec) const {
    // Covers the lookup and the check together; locate and the overload called below open scopes
    // of their own inside this one.
    const SystemCalls::Resolving resolving;
    const auto where = impl_->drive.locate(spec);
    return where && writeProtected(*where);
}
// The directory is tested first because a location without one has no descriptor to ask. A
// location reached through a link answers false.
bool Files::writeProtected(const Location& where) const {
    const SystemCalls::Resolving resolving;
    // A link is replaced or kept as itself, never written through: the
    // file it leads to is not at stake.
    return where.directory && !where.linkDirectory &&
           isWriteProtected(impl_->calls, where.shown, where.directory->get(), where.name);
}

void Files::openBinary(std::string_view spec, int number, unsigned newMode) {
    // The location is passed on as resolved, so for a link it names the file the link leads to.
    // openReplacement differs by turning to the link's own entry.
    impl_->open.openBinary(impl_->resolve(spec), number, newMode);
}
void Files::openForReading(std::string_view spec, int number) {
    impl_->open.openForReading(impl_->resolve(spec), number);
}
void Files::openReplacement(std::string_view spec, int number, unsigned newMode,
                            std::optional<bool> mayReplace) {
    // The user agreed to replace what was there when asked; a file that
    // turns up at a free name since is not theirs to lose.
    // A link at the name is replaced itself, never written through.
    const Location where = linkEntry(impl_->resolve(spec));
    // Asked only when the caller gave no answer about replacing. A failure other than absence is
    // reported as "Cannot create".
    const auto isThere = [&] {
        const SystemCalls::Resolving resolving;
        return statEntryOrFail(where, "Cannot create").has_value();
    };
    // An explicit false stands even if a file has appeared since. With no answer given, whatever
    // is there at this moment may be replaced: an existing file gives true, a free name gives
    // false.
    const bool agreed = mayReplace ? *mayReplace : isThere();
    impl_->open.openReplacement(where, number, newMode, agreed);
}
void Files::openNewPrivate(std::string_view spec, int number) {
    impl_->open.openNewPrivate(impl_->resolve(spec), number);
}
void Files::readBytes(int number, std::span<std::uint8_t> buffer) { impl_->open.readBytes(number, buffer); }
void Files::writeBytes(int number, std::span<const std::uint8_t> bytes) {
    impl_->open.writeBytes(number, bytes);
}
std::int64_t Files::fileLength(int number) { return impl_->open.fileLength(number); }
std::int64_t Files::filePosition(int number) { return impl_->open.filePosition(number); }
FileIdentity Files::fileIdentity(int number) { return impl_->open.fileIdentity(number); }
ReadFile& Files::readHandle(int number) { return impl_->open.readHandle(number); }
WriteFile& Files::writeHandle(int number) { return impl_->open.writeHandle(number); }
void Files::commitFile(int number, Durability durability) { impl_->open.commitFile(number, durability); }
// The reference is to a member of Impl, so it is valid only as long as this Files object.
OpenFiles& Files::slots() { return impl_->open; }
void Files::commitFile(int number, bool sync) { impl_->open.commitFile(number, sync); }
void Files::closeFile(int number) { impl_->open.closeFile(number); }
bool Files::madeOwnerOnly(int number) { return impl_->open.madeOwnerOnly(number); }
// For a link this passes on the file it leads to. If a.txt links to b.txt, deleteFile gets the
// location of b.txt, while deleteName goes for the entry a.txt.
void Files::deleteFile(std::string_view spec) { impl_->open.deleteFile(impl_->resolve(spec)); }
void Files::deleteName(std::string_view spec) {
    const Location where = impl_->resolve(spec);
    // linkDirectory is set only when the last component was a link, so an ordinary name is deleted
    // directly.
    if (!where.linkDirectory) return impl_->open.deleteFile(where);
    impl_->open.deleteFile(linkEntry(where));
}
SourceDeletion Files::deleteReadFile(int number) { return impl_->open.deleteReadFile(number); }
bool Files::deleteMadeFile(const Location& where, FileIdentity made) {
    return impl_->open.deleteMadeFile(where, made);
}
// The overloads that take a Location do not resolve the name again. The location holds its
// directory open, so the work stays in the directory that was found even if its path changes
// meanwhile.
void Files::openBinary(const Location& where, int number, unsigned newMode) {
    impl_->open.openBinary(where, number, newMode);
}
void Files::openForReading(const Location& where, int number) { impl_->open.openForReading(where, number); }
// Neither turns to a link's own entry nor looks whether something is there, as the overload by
// specification does; the caller must have settled both.
void Files::openReplacement(const Location& where, int number, unsigned newMode, bool mayReplace) {
    impl_->open.openReplacement(where, number, newMode, mayReplace);
}
void Files::openNewPrivate(const Location& where, int number) { impl_->open.openNewPrivate(where, number); }
void Files::openTarget(const Location& where, int number, TargetPolicy policy, unsigned newMode) {
    impl_->open.openTarget(where, number, policy, newMode);
}
// drive and open share this one calls object, so the injector reaches name lookups as well as work
// on open files.
void Files::setFaultInjector(FaultInjector* injector) { impl_->calls.setInjector(injector); }
const std::filesystem::path& Files::driveRoot() const { return impl_->drive.root(); }

}  // namespace kova
