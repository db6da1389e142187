// A module bundled as a worker script inside the page's own script.
declare module '*?worker&inline' {
  const WorkerScript: new () => Worker;
  export default WorkerScript;
}
