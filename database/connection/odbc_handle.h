// OdbcHandle<Type>: the owner of one ODBC handle (environment, connection or
// statement), allocated and freed through the driver seam.
//
// A handle is move-only; it frees itself when it goes out of scope, is
// replaced or is reset, on every path out of its owner's scope, exceptions
// included. A statement whose connection was already disconnected (which
// frees every statement of that connection) is forgotten with Abandon
// instead of being freed a second time. An OdbcHandle belongs to the thread
// that holds its connection's lock.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <utility>

#include "database/connection/odbc_api.h"

namespace tav::db {

template <SQLSMALLINT kType>
class OdbcHandle {
 public:
  OdbcHandle() = default;
  ~OdbcHandle() { Free(); }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;
  OdbcHandle(OdbcHandle&& other) noexcept : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept {
    if (this != &other) {
      Free();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  // Frees the handle held, then allocates a new one under parent (none for
  // an environment). On failure the object holds no handle.
  SQLRETURN Allocate(OdbcApi& api, SQLHANDLE parent) {
    Free();
    api_ = &api;
    SQLHANDLE handle = SQL_NULL_HANDLE;
    SQLRETURN rc = api.AllocHandle(kType, parent, &handle);
    if (SQL_SUCCEEDED(rc)) handle_ = handle;
    return rc;
  }

  // Gives the handle back to the driver manager; nothing when none is held.
  SQLRETURN Free() {
    if (handle_ == SQL_NULL_HANDLE) return SQL_SUCCESS;
    SQLRETURN rc = api_->FreeHandle(kType, handle_);
    handle_ = SQL_NULL_HANDLE;
    return rc;
  }

  // Forgets a handle that its parent has already freed.
  void Abandon() { handle_ = SQL_NULL_HANDLE; }

  SQLHANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

 private:
  OdbcApi* api_ = nullptr;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

using EnvironmentHandle = OdbcHandle<SQL_HANDLE_ENV>;
using ConnectionHandle = OdbcHandle<SQL_HANDLE_DBC>;
using StatementHandle = OdbcHandle<SQL_HANDLE_STMT>;

}  // namespace tav::db
