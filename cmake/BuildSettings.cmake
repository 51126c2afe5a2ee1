# Every value the design calls a setting of the build. Defaults point at the
# bundled demo service on loopback; a release build overrides them with -D.
set(TOVAR_VERSION "1.4.2" CACHE STRING "Marketing version")
set(TOVAR_BUILD_NUMBER "142" CACHE STRING "Build number")

set(TOVAR_API_BASE_PRIMARY "http://127.0.0.1:47801" CACHE STRING "Primary API base address")
set(TOVAR_API_BASE_SECONDARY "http://127.0.0.1:47802" CACHE STRING "Secondary API base address")
set(TOVAR_UPDATE_BASE_SECURE "http://127.0.0.1:47801/updates" CACHE STRING "First update base (secure in a release)")
set(TOVAR_UPDATE_BASE_PLAIN "http://127.0.0.1:47802/updates" CACHE STRING "Second update base, plain scheme")
# scripts/demo gives its demo service free ports and tells the app with MIRANTO_DEMO_PORTS; a package turns it off.
option(TOVAR_DEMO_PORTS_FROM_ENV "Loopback service bases follow MIRANTO_DEMO_PORTS" ON)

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

# AI exit nodes. Placeholders of the right form; a release build overrides them.
# The UUIDs are secrets: never print them from here.
set(TOVAR_AI_EXIT_ALDER_ADDRESS "198.51.100.21" CACHE STRING "AI exit node alder: IPv4 address")
set(TOVAR_AI_EXIT_ALDER_UUID "6f1c2a4e-8b3d-4e5f-9a7b-1c2d3e4f5a6b" CACHE STRING "AI exit node alder: VLESS user id (secret)")
set(TOVAR_AI_EXIT_ALDER_PUBLIC_KEY "q3Xh7vN2pL9sK4mB8cR1tY6wZ0aE5dF3gH7jU2iO9kQ" CACHE STRING "AI exit node alder: Reality public key (base64url, 43)")
set(TOVAR_AI_EXIT_ALDER_SHORT_ID "a1b2c3d4e5f60718" CACHE STRING "AI exit node alder: Reality short id (16 hex)")
set(TOVAR_AI_EXIT_BRAE01_ADDRESS "198.51.100.22" CACHE STRING "AI exit node brae01: IPv4 address")
set(TOVAR_AI_EXIT_BRAE01_UUID "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a" CACHE STRING "AI exit node brae01: VLESS user id (secret)")
set(TOVAR_AI_EXIT_BRAE01_PUBLIC_KEY "Zp4Lk8Qw2Ns6Vx0Rb3Hj7Ty1Mc5Fd9Ga-Ue2Io6P_Ks" CACHE STRING "AI exit node brae01: Reality public key (base64url, 43)")
set(TOVAR_AI_EXIT_BRAE01_SHORT_ID "9f8e7d6c5b4a3921" CACHE STRING "AI exit node brae01: Reality short id (16 hex)")
set(TOVAR_AI_EXIT_REALITY_SNI "www.example.com" CACHE STRING "Reality server name shared by both AI exit nodes")

foreach(_node ALDER BRAE01)
  foreach(_field ADDRESS UUID PUBLIC_KEY SHORT_ID)
    if("${TOVAR_AI_EXIT_${_node}_${_field}}" STREQUAL "")
      message(FATAL_ERROR "TOVAR_AI_EXIT_${_node}_${_field} must not be empty")
    endif()
  endforeach()
  if(NOT TOVAR_AI_EXIT_${_node}_ADDRESS MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "TOVAR_AI_EXIT_${_node}_ADDRESS must be a dotted IPv4 address")
  endif()
  # CMake regular expressions have no {n}: check form and length apart.
  foreach(_check "UUID;^[0-9a-fA-F]+-[0-9a-fA-F]+-[0-9a-fA-F]+-[0-9a-fA-F]+-[0-9a-fA-F]+$;36"
                 "PUBLIC_KEY;^[A-Za-z0-9_-]+$;43"
                 "SHORT_ID;^[0-9a-fA-F]+$;16")
    list(GET _check 0 _field)
    list(GET _check 1 _re)
    list(GET _check 2 _want)
    string(LENGTH "${TOVAR_AI_EXIT_${_node}_${_field}}" _len)
    if(NOT TOVAR_AI_EXIT_${_node}_${_field} MATCHES "${_re}" OR NOT _len EQUAL _want)
      message(FATAL_ERROR "TOVAR_AI_EXIT_${_node}_${_field} has the wrong form")
    endif()
  endforeach()
endforeach()

# Domain suffixes routed through the AI exit, in this order.
set(TOVAR_AI_DOMAIN_SUFFIXES
    "chatgpt.com;chat.openai.com;openai.com;oaistatic.com;oaiusercontent.com;sora.com;\
claude.ai;anthropic.com;claudeusercontent.com;\
gemini.google.com;bard.google.com;aistudio.google.com;generativelanguage.googleapis.com;\
alkalimakersuite-pa.clients6.google.com;robinfrontend-pa.googleapis.com;notebooklm.google.com;deepmind.google;\
copilot.microsoft.com;copilot.cloud.microsoft;sydney.bing.com;edgeservices.bing.com;\
api.githubcopilot.com;copilot-proxy.githubusercontent.com;\
perplexity.ai;grok.com;x.ai;api.x.ai;poe.com;huggingface.co;hf.co;\
openrouter.ai;together.ai;mistral.ai;deepseek.com;chat.deepseek.com;\
groq.com;midjourney.com;leonardo.ai;civitai.com;elevenlabs.io;suno.com;runwayml.com;stability.ai;fireworks.ai;\
kimi.com;moonshot.ai"
    CACHE STRING "The 46 AI domain suffixes, separated by semicolons")
list(LENGTH TOVAR_AI_DOMAIN_SUFFIXES _tovar_ai_count)
if(NOT _tovar_ai_count EQUAL 46)
  message(FATAL_ERROR "TOVAR_AI_DOMAIN_SUFFIXES must hold 46 entries, not ${_tovar_ai_count}")
endif()
set(TOVAR_AI_DOMAIN_SUFFIXES_INIT "")
foreach(_s ${TOVAR_AI_DOMAIN_SUFFIXES})
  string(APPEND TOVAR_AI_DOMAIN_SUFFIXES_INIT "\"${_s}\", ")
endforeach()

set(TOVAR_SEED_BANK_PACKAGE "cmb.pb" CACHE STRING "Package id of the bank app in the split-tunnel seed list (37th entry)")

configure_file(${CMAKE_SOURCE_DIR}/src/common/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
