// The back end's one file writer. A file appears at its path in one step, whole or not at
// all: the bytes go to a temporary file in the same folder first. Two modes: replace a
// file atomically, and create a new file that never replaces anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/result.h"

namespace gd {

// Default: the usual mode of a new file (0666 less the umask). Private: 0600 whatever the
// umask, for data nobody else should read.
enum class Access { Default, Private };

// Replaces target's whole content (creating it when missing): file and folder are flushed
// to disk, so after a crash readers find the old content or the new, never a part.
// The failure text is the system's; callers say which file it was if their text needs it.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          Access access = Access::Default);

// A file written piece by piece that appears at target on commit() only if nothing exists
// there by then; until then it is a temporary file that the destructor removes. Failure
// texts are the system's.
class NewFile {
 public:
  static Result<NewFile> begin(const std::filesystem::path& target);
  ~NewFile();
  NewFile(NewFile&&) noexcept;
  NewFile& operator=(NewFile&&) noexcept;

  Result<void> write(std::string_view bytes);
  // Drops everything written so far, for a writer that starts over.
  Result<void> restart();
  Result<void> commit();

 private:
  struct State;
  explicit NewFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Bytes parked on disk rather than in memory and read back later, e.g. a download on its
// way into an archive. The file loses its name as soon as it is made, so it vanishes with
// the object or the process, whatever ends them.
class ScratchFile {
 public:
  // In folder, so that the bytes stay on the disk they are bound for.
  static Result<ScratchFile> create(const std::filesystem::path& folder);
  ~ScratchFile();
  ScratchFile(ScratchFile&&) noexcept;
  ScratchFile& operator=(ScratchFile&&) noexcept;

  Result<void> write(std::string_view bytes);
  Result<void> restart();
  std::uint64_t size() const;
  // Hands everything written to `into`, in order, a bounded piece at a time; stops at the
  // first piece it refuses.
  Result<void> read(const std::function<Result<void>(std::string_view)>& into) const;

 private:
  struct State;
  explicit ScratchFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether a file name is one of the temporary names NewFile writes under.
bool is_temporary_file_name(std::string_view name);

// Removes the temporary files that an interrupted run left in folder; the temporary files
// of writers still at work are left alone.
void remove_leftover_temporaries(const std::filesystem::path& folder);

// Creates folder 0700 (whatever the umask), with missing parents made as usual. An
// existing folder is left as it is.
Result<void> create_private_folder(const std::filesystem::path& folder);

}  // namespace gd
