#pragma once
// The Telegram bot that issues keys, runs on a thread of its own inside orvik-service and shares
// its store. It long-polls getUpdates over libcurl at `bot_api` (a setting, so tests point it at a
// fake Bot API on 127.0.0.1) and answers with sendMessage.
//
// In a private chat: "/start solver" (the deep link the program opens) and /solver give the key,
// /balance the balance and today's earnings, /newkey a new key, /help the commands and rules.
// In the course's group chat (`bot_chat`): a reply "+" or "спасибо" to someone's message earns its
// author `rep` requests. Keys are never posted in a group.
//
// The token is part of every Bot API address; it never reaches the log (any text from curl or the
// API is scrubbed of it before logging).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "earning.h"

namespace orvik::svc {

class Bot {
 public:
  Bot(const Settings& settings, Earnings& earnings);
  ~Bot();
  Bot(const Bot&) = delete;
  Bot& operator=(const Bot&) = delete;

  // Starts the polling thread (only when a token is set); stop() ends it at once, even in a poll.
  void start();
  void stop();

  // Handles one update of getUpdates (a JSON object); sends the answers.
  void handle(const nlohmann::json& update);

 private:
  void run();
  nlohmann::json call(const std::string& method, const nlohmann::json& params, long timeout_seconds);
  void send(const nlohmann::json& chat_id, const std::string& html, const nlohmann::json& reply_to = nullptr);
  void private_message(const nlohmann::json& msg, const std::string& command, const std::string& arg);
  void group_message(const nlohmann::json& msg, const std::string& text);
  std::string scrub(std::string text) const;
  void pause(int seconds);

  std::string text_key(const KeyInfo& k, bool created);
  std::string text_balance(const KeyInfo& k);
  std::string text_help();

  Settings settings_;
  Earnings& earnings_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  long long offset_ = 0;
};

}  // namespace orvik::svc
