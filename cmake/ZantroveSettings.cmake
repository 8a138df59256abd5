# Every outside address and identity is a build setting. Secrets are never settings.
set(ZANTROVE_APP_VERSION "0.14.0" CACHE STRING "Application version")
set(ZANTROVE_WORKOS_BASE_URL "https://api.workos.com/user_management" CACHE STRING "WorkOS User Management API base URL")
set(ZANTROVE_WORKOS_CLIENT_ID "client_01JDZANTROVEDESKTOPAPP0000" CACHE STRING "WorkOS client identifier")
set(ZANTROVE_CONVEX_URL "https://zantrove.convex.cloud" CACHE STRING "Convex deployment URL")
set(ZANTROVE_UPDATE_FEED_URL "https://downloads.zantrove.dev/zantrove/updates/latest.json" CACHE STRING "Update feed URL")
set(ZANTROVE_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODNENDA5QTQyNDAxOUVEQwpSV1RjbmdFa3BBblVnNGM2RjNLanlQVjNmV1JxdmJjc3JIUitNZEJTZ0xTa2ZUOGFnKzJKWDJWYgo="
    CACHE STRING "Base64 of the minisign public key file that signs update packages")
# Builds made for a system package manager turn it off: the package manager updates the program, and the update
# status says so.
option(ZANTROVE_SELF_UPDATE "The desktop updates itself from the update feed" ON)
set(ZANTROVE_REPORT_ENDPOINT "https://reports.zantrove.dev" CACHE STRING "Report endpoint base URL")

# The commit is part of the version that log records carry ("0.14.0+{commit}").
execute_process(COMMAND git rev-parse --short=7 HEAD WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                OUTPUT_VARIABLE ZANTROVE_GIT_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ZANTROVE_GIT_COMMIT)
  set(ZANTROVE_GIT_COMMIT "unknown")
endif()
