# hollet_add_qtest(<name> SOURCES <files…> LIBS <targets…> [WEBVIEW] [WEBMODULE] [TIMEOUT <s>])
# One QtTest executable registered with CTest, run headless. WEBVIEW tests also get
# QTWEBENGINE_DISABLE_SANDBOX, which only tests may set, and the label "webview". Every test
# knows the shared scripted core (HOLLET_SCRIPT_PEER) and the recording wrapper
# (HOLLET_MODEL_RECORDER) of tests/support. A test of the editor or of a view over it links the
# web editor itself (hollet_webeditor), unless WEBMODULE says it loads the web module as the
# application does.
function(hollet_add_qtest name)
    cmake_parse_arguments(T "WEBVIEW;WEBMODULE" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    if(NOT T_WEBMODULE AND "${T_LIBS}" MATCHES "hollet_(editor|window|processing|app)(;|$)")
        target_link_libraries(${name} PRIVATE hollet_webeditor)
    endif()
    target_compile_definitions(${name} PRIVATE
        HOLLET_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        HOLLET_BINARY_DIR="${PROJECT_BINARY_DIR}"
        HOLLET_BUNDLE_DIR="${HOLLET_BUNDLE_DIR}"
        HOLLET_SCRIPT_PEER="${PROJECT_SOURCE_DIR}/tests/support/peer/script.cjs"
        HOLLET_MODEL_RECORDER="${PROJECT_SOURCE_DIR}/tests/support/peer/recorder.cjs")
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_QPA_PLATFORM=offscreen")
    if(T_WEBVIEW)
        list(APPEND env "QTWEBENGINE_DISABLE_SANDBOX=1")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(HOLLET_SANITIZE)
        # Instrumented code runs two to three times slower.
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
    if(T_WEBVIEW)
        # A web engine starts several busy processes of its own: counting each such test as two
        # keeps `ctest -j` from starting many at once on a loaded machine.
        set_tests_properties(${name} PROPERTIES PROCESSORS 2 LABELS webview)
        if(HOLLET_SANITIZE)
            # The web engine's own code frees some objects with a sized delete of another type,
            # which AddressSanitizer stops at; this check alone is off in web view tests.
            set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
                "ASAN_OPTIONS=string_append::new_delete_type_mismatch=0")
        endif()
    endif()
endfunction()
