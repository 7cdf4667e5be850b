# The tree's trained English model as the engine loads it: a folder in the
# build tree that links the committed files of models/speech-en and adds the
# tokenizer, written from the English tokenizer fixture with its timestamp
# tokens listed (the vocabulary is kept once in the tree, in the fixture).
# Sets VELMORAND_SPEECH_MODEL_DIR when the tree holds the model.
set(_speech_source "${PROJECT_SOURCE_DIR}/models/speech-en")
set(VELMORAND_SPEECH_MODEL_DIR "")
if(EXISTS "${_speech_source}/TextDecoder.mlmodelc/model.json")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_speech_folder "${PROJECT_BINARY_DIR}/models/speech-en")
  file(MAKE_DIRECTORY "${_speech_folder}")
  file(GLOB _speech_items RELATIVE "${_speech_source}" "${_speech_source}/*")
  foreach(_item IN LISTS _speech_items)
    if(NOT EXISTS "${_speech_folder}/${_item}" AND NOT IS_SYMLINK "${_speech_folder}/${_item}")
      file(CREATE_LINK "${_speech_source}/${_item}" "${_speech_folder}/${_item}" SYMBOLIC)
    endif()
  endforeach()
  file(READ "${_speech_source}/config.json" _speech_config)
  string(JSON _speech_vocabulary GET "${_speech_config}" vocab_size)
  set(_speech_fixture "${PROJECT_SOURCE_DIR}/tests/data/tokenizers/whisper-english/tokenizer.json")
  set(_speech_script "${PROJECT_SOURCE_DIR}/tools/train-speech-model/timestamp_tokenizer.py")
  if(NOT EXISTS "${_speech_folder}/tokenizer.json" OR "${_speech_fixture}" IS_NEWER_THAN "${_speech_folder}/tokenizer.json"
     OR "${_speech_script}" IS_NEWER_THAN "${_speech_folder}/tokenizer.json")
    execute_process(
      COMMAND "${Python3_EXECUTABLE}" "${_speech_script}" "${_speech_fixture}" "${_speech_vocabulary}"
              "${_speech_folder}/tokenizer.json"
      RESULT_VARIABLE _speech_result)
    if(NOT _speech_result EQUAL 0)
      message(FATAL_ERROR "could not write the speech model's tokenizer (${_speech_result})")
    endif()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_speech_fixture}" "${_speech_script}")
  set(VELMORAND_SPEECH_MODEL_DIR "${_speech_folder}")
endif()
