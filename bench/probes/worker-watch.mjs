// For the probes' timelines: a script that, run once in the page, wraps the page's Worker so that
// each worker made, each message posted to one and each answer is noted in `window[name].events`
// as { at, what }, in ms from `window[name].origin` (nothing is noted while that is 0). The
// answers noted are a worker's first, then those that end a request.

/** The script for the probe whose notes are `window[name]`. */
export function watchWorkers(name) {
  return `
  if (!window.${name}) {
    const Original = window.Worker;
    const note = (what) => { const probe = window.${name}; if (probe?.origin) probe.events.push({ at: performance.now() - probe.origin, what }); };
    let made = 0;
    window.Worker = class extends Original {
      constructor(...args) {
        const at = performance.now();
        super(...args);
        const index = made++;
        const name = args[1]?.name ?? '';
        note('worker ' + index + ' (' + name + ') made in ' + (performance.now() - at).toFixed(1) + ' ms');
        let answered = false;
        const post = this.postMessage;
        this.postMessage = function (message, ...rest) {
          const at = performance.now();
          post.call(this, message, ...rest);
          const size = typeof message?.text === 'string' ? ', ' + message.text.length + ' characters' : '';
          note('posted ' + (message?.kind ?? typeof message) + ' to worker ' + index + ' (' + (performance.now() - at).toFixed(1) + ' ms' + size + ')');
        };
        this.addEventListener('message', (event) => {
          const kind = event.data?.kind ?? typeof event.data;
          if (!answered) note('worker ' + index + ' first answer: ' + kind);
          else if (kind !== 'blocks' && kind !== 'first') note('worker ' + index + ' answered ' + kind);
          answered = true;
        });
      }
    };
    window.${name} = { origin: 0, events: [] };
  }
  return null;`;
}
