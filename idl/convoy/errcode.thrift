// The API's error codes with the HTTP status and description of each.
// The C++ namespace stays clear of the project's own `convoy`; type names
// in error texts keep the family's name ("*convoy.ErrorDetail").
namespace cpp convoy.apierr
namespace go convoy

enum ErrCode {
  InvalidRequest = 100 (convoy.http = "400", convoy.description = "The request is invalid."),
  ServiceUnavailable = 7001 (convoy.http = "503", convoy.description = "The request has failed due to a temporary failure of the server."),
} (convoy.text = "none")

struct ErrorDetail {
  1: required i16 HttpErrCode
  2: required string Description
}
