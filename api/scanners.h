// The list scanners: object-list and prefix-list files, URL tables, and the
// failure lists of an earlier run, each read through a scan reader and
// resumable from the position the reply carries.
//
//   auto s = api::NewScanner(op, info);   // in api/scanner.h
//   ReqListObjects req{.Bucket = "b", .MaxKeys = 1000, .ScannerOffset = lastOffset};
//   auto page = s->ListObjects(req);      // page->ScannerOffset resumes
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/operator.h"
#include "api/scan_reader.h"

namespace convoy::api {

// The longest line a list file may hold, line ending excluded.
inline constexpr size_t kMaxListLine = 65535;

struct FileScannerHandlerLineResult {
  std::vector<ObjectEntry> Objs;
  std::string NextMarker;
  bool CurrentLineHandleUncompleted = false;
};

// One object of an object-list line: "<url or key>[ <new key>]".
std::any ObjListFileParseLine(const std::string& line);
OpResult<FileScannerHandlerLineResult> ObjListFileHandler(Operator* op, const std::any& value,
                                                          ReqListObjects& req, RespListObjects& resp);
void ObjListFileReqRespHandler(FileScannerHandlerLineResult& r, ReqListObjects& req, RespListObjects& resp);
void ObjListFileScanResultHandler(Operator* op, ReqListObjects& req, RespListObjects& resp);

// The prefix of a prefix-list line (its first word).
std::any PrefixListFileParseLine(const std::string& line);
OpResult<FileScannerHandlerLineResult> PrefixListFileHandler(Operator* op, const std::any& value,
                                                             ReqListObjects& req, RespListObjects& resp);
void PrefixListFileReqRespHandler(FileScannerHandlerLineResult& r, ReqListObjects& req, RespListObjects& resp);

// Opens the reader's one list file at the request's ScannerOffset; a null
// stream when the offset is at or past the end.
OpResult<std::unique_ptr<ReadCloser>> GetSrcReadCloser(ScanReader& reader, const ReqListObjects& req);

class FileScanner final : public Scanner {
 public:
  FileScanner(Operator* op, std::string filePath, std::shared_ptr<ScanReader> reader, bool prefixList);
  OpResult<RespHeadBucket> HeadBucket(const ReqHeadBucket& req) override;
  OpResult<RespListObjects> ListObjects(ReqListObjects& req) override;
  std::string TypeName() const override { return "*api.FileScanner"; }

 private:
  Operator* op_;
  std::string filePath_;
  std::shared_ptr<ScanReader> reader_;
  bool prefixList_;
};

class TableScanner final : public Scanner {
 public:
  TableScanner(Operator* op, std::shared_ptr<ScanReader> reader) : op_(op), reader_(std::move(reader)) {}
  OpResult<RespHeadBucket> HeadBucket(const ReqHeadBucket& req) override;
  OpResult<RespListObjects> ListObjects(ReqListObjects& req) override;
  std::string TypeName() const override { return "*api.TableScanner"; }

 private:
  Operator* op_;
  std::shared_ptr<ScanReader> reader_;
};

class ArrayScanner final : public Scanner {
 public:
  ArrayScanner(Operator* op, std::shared_ptr<ScanReader> reader) : op_(op), reader_(std::move(reader)) {}
  OpResult<RespHeadBucket> HeadBucket(const ReqHeadBucket& req) override;
  OpResult<RespListObjects> ListObjects(ReqListObjects& req) override;
  std::string TypeName() const override { return "*api.ArrayScanner"; }

 private:
  Operator* op_;
  std::shared_ptr<ScanReader> reader_;
};

// Heads the reply's objects with up to `URLListConcurrency` workers (at
// least one); a faulting head is logged and the others go on.
void headObjects(Operator* op, const std::string& bucket, ReqListObjects& req, RespListObjects& resp);

}  // namespace convoy::api
