// Test helpers for code built on the photo library. Test use only.
#pragma once

#include "photos/photos.h"

namespace vt::testutil {

// Only PublicURL matters to the record rules tested here.
class URLOnlyStorer : public photos::Storer {
 public:
  // Every storage call except PublicURL and PurgeCDN returns an "unused" error, so a code path
  // that reaches object storage fails instead of passing quietly.
  Result<> Upload(const Context&, std::string_view, std::string_view, const storage::Renditions&,
                  std::string_view) override {
    return Error::New("unused");
  }
  Result<> ReplaceRenditions(const Context&, std::string_view, std::string_view,
                             const storage::Renditions&) override {
    return Error::New("unused");
  }
  Result<> ReplaceOriginal(const Context&, std::string_view, std::string_view, std::string_view,
                           std::string_view) override {
    return Error::New("unused");
  }
  Result<storage::OpenedObject> Open(const Context&, std::string_view, std::string_view,
                                     storage::Size) override {
    return Error::New("unused");
  }
  Result<> CopyAllRenditions(const Context&, std::string_view, std::string_view,
                             std::string_view) override {
    return Error::New("unused");
  }
  Result<> DeleteAllRenditions(const Context&, std::string_view, std::string_view) override {
    return Error::New("unused");
  }
  std::string PublicURL(std::string_view key, storage::Size size) const override {
    return "https://img.test/" + storage::ObjectKey(key, size);
  }
  // Succeeds without doing anything, so a purge after a committed change cannot become a
  // StorageCleanupError in these tests.
  Result<> PurgeCDN(const Context&, std::string_view) override { return {}; }
};

}  // namespace vt::testutil
