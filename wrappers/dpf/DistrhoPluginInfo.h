/*
 * Fixes at compile time the plug-in's identity, its stereo ports and the DPF features it uses;
 * SONDRELL_DPF_WINDOW chooses between a resizable NanoVG window and no UI.
 */
#pragma once
// What DPF builds the plug-in as (read by DPF's sources).

#define DISTRHO_PLUGIN_BRAND "Sondrell"
// JackConnections.cpp builds the JACK port names from this, so both change together.
#define DISTRHO_PLUGIN_NAME "Voice Vantrel"
#define DISTRHO_PLUGIN_URI "https://sondrell.example/dpf/voice-vantrel"
#define DISTRHO_PLUGIN_CLAP_ID "example.sondrell.voice-vantrel"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "pitch-shifter", "stereo"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Pitch Shift|Stereo"

#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1

#ifdef SONDRELL_DPF_WINDOW
#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_DEFAULT_WIDTH 640
#define DISTRHO_UI_DEFAULT_HEIGHT 360
#else
#define DISTRHO_PLUGIN_HAS_UI 0
#endif
