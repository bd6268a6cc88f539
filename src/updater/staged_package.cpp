#include "updater/staged_package.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "updater/sha256_digest.hpp"

namespace zarn::updater {
namespace {

constexpr std::string_view kDirectoryPattern = "zarnsupport-host-agent-install-XXXXXX";

Error os_error(int code, const std::string& what) { return Error(std::strerror(code)).context(what); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A read-only view of a whole file (Ed25519 checks the message in one piece).
class Mapping {
 public:
  Mapping(int fd, std::size_t size) : size_(size) {
    if (size_ == 0) return;
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    data_ = data == MAP_FAILED ? nullptr : data;
  }
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  std::string_view bytes() const { return data_ == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data_), size_); }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

// Nobody but this user (or root) may replace what is created under `parent`.
Status check_parent(const std::filesystem::path& parent) {
  struct stat info {};
  if (::lstat(parent.c_str(), &info) != 0) return fail(os_error(errno, parent.string()));
  if (!S_ISDIR(info.st_mode)) return fail(parent.string() + " is not a directory");
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return fail(parent.string() + " belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return fail(parent.string() + " is writable by others");
  }
  return {};
}

Status copy_all(int from, int to, std::uint64_t max_bytes) {
  char buffer[1 << 16];
  std::uint64_t total = 0;
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno, "reading the package"));
    }
    if (got == 0) return {};
    total += static_cast<std::uint64_t>(got);
    if (total > max_bytes) return fail("the package is larger than " + std::to_string(max_bytes) + " bytes");
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno, "writing the copy"));
      }
      done += put;
    }
  }
}

}  // namespace

Result<StagedPackage> StagedPackage::create(const std::filesystem::path& package, const PackageExpectation& expected,
                                            const ReleaseKey* key, const std::filesystem::path& parent,
                                            std::uint64_t max_bytes, StagingFailure& failure) {
  failure = StagingFailure::Unusable;
  if (auto usable = check_parent(parent); !usable) return std::move(usable).error().context("cannot stage the package");
  Descriptor source(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (source.get() < 0) return fail(os_error(errno, package.string()));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return fail(os_error(errno, package.string()));
  if (!S_ISREG(info.st_mode)) return fail(package.string() + " is not a regular file");

  std::string directory = (parent / kDirectoryPattern).string();
  if (::mkdtemp(directory.data()) == nullptr) return fail(os_error(errno, directory));
  StagedPackage staged(std::filesystem::path(directory) / package.filename());
  {
    Descriptor copy(::open(staged.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.get() < 0) return fail(os_error(errno, staged.path_.string()));
    if (auto copied = copy_all(source.get(), copy.get(), max_bytes); !copied) return std::move(copied).error();
    if (::fsync(copy.get()) != 0) return fail(os_error(errno, "writing the copy"));
  }

  // Checked from the copy, after it was written, since only the copy cannot change any more.
  Descriptor reread(::open(staged.path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (reread.get() < 0 || ::fstat(reread.get(), &info) != 0) return fail(os_error(errno, staged.path_.string()));
  Mapping mapped(reread.get(), static_cast<std::size_t>(info.st_size));
  if (!mapped.ok()) return fail(os_error(errno, "reading the copy"));
  auto digest = Sha256Digest::create();
  if (!digest) return std::move(digest).error();
  if (auto hashed = digest->update(mapped.bytes()); !hashed) return std::move(hashed).error();
  auto actual = digest->finish_hex();
  if (!actual) return std::move(actual).error();
  if (!digest_matches(expected.sha256, *actual)) {
    failure = StagingFailure::Checksum;
    return fail("Integrity error: checksum mismatch (expected " + expected.sha256 + ", got " + *actual + ")");
  }
  if (key != nullptr) {
    if (auto signed_ok = verify_package_signature(*key, mapped.bytes(), expected.signature); !signed_ok) {
      failure = StagingFailure::Signature;
      return std::move(signed_ok).error();
    }
  }
  return staged;
}

StagedPackage::~StagedPackage() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  ::rmdir(path_.parent_path().c_str());
}

}  // namespace zarn::updater
