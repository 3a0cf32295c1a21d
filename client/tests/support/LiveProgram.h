/*
 * Builds the whole client program the way main() does, for tests that need it running against the
 * live service. Members are constructed in declaration order. So ownWindowSession, client, store,
 * controller and reloader all exist before the gate, whose hooks capture this and call into them.
 * The constructor body then links the reloader to the controller, fills the services bundle and
 * shows the window. It starts the reloader and initializes the client last, after everything that
 * reacts to it is in place.
 */
#pragma once

#include <memory>

#include "core/common/WindowSessionStore.h"
#include "gui/browse/MainWindow.h"
#include "service/AccountSwitcher.h"
#include "service/ArchiveReloader.h"
#include "service/OperationGate.h"
#include "service/SavedAccountStore.h"
#include "service/ServiceClient.h"
#include "service/SessionController.h"
#include "service/SnapshotCache.h"
#include "service/StorageAdapter.h"

/**
 * The program as main() builds it, on the given sealed storage, signed in against the local
 * service fixture: service client, saved accounts, switcher, session events, archive reloads,
 * operation gate and the window. The window session is the given one, else its own.
 */
struct LiveProgram
{
    /* settings is captured by value in the switcher's factory, so the factory stays usable after
       the constructor's argument is gone. */
    LiveProgram(const ServiceSettings& settings, StorageAdapter& storage, WindowSessionStore* windowSession = nullptr)
        : client(settings, ServiceClientOptions { &storage, settings.authTokenKey(), true, 0, {} })
        , store(storage, settings.savedAccountsKey(), settings.signinDomain)
        , switcher(client,
              store,
              [settings]() {
                  return ServiceClient::createSwitchClient(settings);
              })
        , controller(client, store)
        , cache(storage, settings)
        , reloader(ArchiveReloader::forService(client, controller, cache, nullptr))
        , gate(client,
              windowSession ? *windowSession : ownWindowSession,
              GateEnvironment { []() {
                                   return false;
                               },
                  [this]() {
                      /* With no signed-in session, this hook reports an empty user id. */
                      return controller.session() ? controller.session()->userId : QString();
                  },
                  [this]() {
                      return reloader.freshSnapshot() != nullptr;
                  },
                  [this]() {
                      return !reloader.isNotCurrent();
                  },
                  []() {
                      return true;
                  },
                  [this]() {
                      return reloader.currentBuilding();
                  },
                  [this]() {
                      reloader.noteSubmission();
                  },
                  []() {},
                  [this](std::function<void()> done) {
                      reloader.reload(std::move(done));
                  } })
    {
        reloader.connectSessions(controller);
        /* Filled only after every member it points to is constructed. Two of its entries stay
           null. */
        services = SessionServices { &client, &store, &switcher, &controller, nullptr, &reloader, &gate, nullptr };
        window = std::make_unique<MainWindow>(&services);
        window->show();
        reloader.start();
        client.initialize();
    }

    /* Must stay declared before gate, which may bind to it during construction. */
    WindowSessionStore ownWindowSession;
    ServiceClient client;
    SavedAccountStore store;
    AccountSwitcher switcher;
    SessionController controller;
    SnapshotCache cache;
    ArchiveReloader reloader;
    OperationGate gate;
    SessionServices services;
    std::unique_ptr<MainWindow> window;
};
