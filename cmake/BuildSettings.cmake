# Every value the design calls a setting of the build. Defaults point at the
# bundled demo service on loopback; a release build overrides them with -D.
set(TOVAR_VERSION "1.4.2" CACHE STRING "Marketing version")
set(TOVAR_BUILD_NUMBER "142" CACHE STRING "Build number")

set(TOVAR_API_BASE_PRIMARY "http://127.0.0.1:47801" CACHE STRING "Primary API base address")
set(TOVAR_API_BASE_SECONDARY "http://127.0.0.1:47802" CACHE STRING "Secondary API base address")
set(TOVAR_UPDATE_BASE_SECURE "http://127.0.0.1:47801/updates" CACHE STRING "First update base (secure in a release)")
set(TOVAR_UPDATE_BASE_PLAIN "http://127.0.0.1:47802/updates" CACHE STRING "Second update base, plain scheme")

set(TOVAR_KAKAO_ID "miranto_help" CACHE STRING "KakaoTalk support id")
set(TOVAR_WECHAT_ID "miranto_cs" CACHE STRING "WeChat support id")

set(TOVAR_SCRAMBLE_KEY "tv-kesto-scramble-k21" CACHE STRING "Key of the fallback password scramble (21 characters)")
string(LENGTH "${TOVAR_SCRAMBLE_KEY}" _tovar_key_len)
if(NOT _tovar_key_len EQUAL 21)
  message(FATAL_ERROR "TOVAR_SCRAMBLE_KEY must be 21 characters long")
endif()

set(TOVAR_KEYCHAIN_SERVICE "com.miranto.kesto" CACHE STRING "Secure store service name")
set(TOVAR_BUNDLE_ID "com.miranto.kesto" CACHE STRING "Application bundle identifier")
set(TOVAR_TUNNEL_BUNDLE_ID "com.miranto.kesto.tunnel" CACHE STRING "Packet tunnel provider bundle identifier")
set(TOVAR_APP_GROUP_ID "group.com.miranto.kesto" CACHE STRING "Application group identifier")

set(TOVAR_DOH_1111_NAME "cloudflare-dns.com" CACHE STRING "Certificate name of 1.1.1.1 over HTTPS")
set(TOVAR_DOH_8888_NAME "dns.google" CACHE STRING "Certificate name of 8.8.8.8 over HTTPS")
set(TOVAR_TEST_URL_204 "https://www.gstatic.com/generate_204" CACHE STRING "URL answered with 204 for delay tests")
set(TOVAR_CAPTIVE_PORTAL_HOST "captive.apple.com" CACHE STRING "Captive-portal check host")
set(TOVAR_DNS_TEST_HOST "www.google.com" CACHE STRING "DNS check host")
set(TOVAR_DNS_TEST_FALLBACK_HOST "www.baidu.com" CACHE STRING "DNS check fallback host")

configure_file(${CMAKE_SOURCE_DIR}/src/common/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
